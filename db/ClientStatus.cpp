#include "db/ClientStatus.h"

#include "db/Error.h"

namespace qv::db {

namespace {

// A row another transaction holds (lock conflict, update conflict, deadlock), and a lock
// waited for until the transaction's lock time-out: a row's, or a whole table's that another
// program reserved, which comes without the row codes.
bool isLockCode(ISC_STATUS code) noexcept
{
    return code == isc_lock_conflict || code == isc_deadlock || code == isc_update_conflict ||
           code == isc_lock_timeout;
}

} // namespace

bool isLostCode(ISC_STATUS code) noexcept
{
    switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_shutdown:
    case isc_att_shutdown:
    case isc_bad_db_handle:
        return true;
    default:
        return false;
    }
}

void raise(const ISC_STATUS* status, const std::string& database, const std::string& sql)
{
    std::string message;
    const ISC_STATUS* p = status;
    char buf[1024];
    while (fb_interpret(buf, sizeof buf, &p) > 0) {
        if (!message.empty())
            message += "; ";
        message += buf;
    }
    const long code = status[1];
    const int sqlCode = static_cast<int>(isc_sqlcode(status));
    bool lost = false, lock = false;
    // Every GDS code of the vector counts: the first is often a generic one.
    for (const ISC_STATUS* s = status; *s != isc_arg_end;) {
        const ISC_STATUS kind = s[0];
        if (kind == isc_arg_gds) {
            lost = lost || isLostCode(s[1]);
            lock = lock || isLockCode(s[1]);
        }
        s += kind == isc_arg_cstring ? 3 : 2;
    }
    if (lost)
        throw ConnectionLost(database, code, sqlCode, message, sql);
    if (lock)
        throw LockConflict(database, code, sqlCode, message, sql);
    throw DbError(database, code, sqlCode, message, sql);
}

void refuse(const std::string& database, const std::string& message, const std::string& sql)
{
    throw DbError(database, 0, 0, message, sql);
}

} // namespace qv::db
