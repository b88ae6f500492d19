/*
 * Turns connection parameters into attach options, encodes them as the client's parameter block
 * and attaches within a bounded time. The blocking client call runs on a detached thread, while
 * the caller waits on a state block both share. Either the caller takes the handle or the status
 * from that block, or it gives up and leaves the cleanup to the thread. A process-wide counter
 * tracks the attaches given up on, which is what the exit check reads.
 */
#include "db/Attach.h"

#include "db/ClientStatus.h"
#include "db/Error.h"
#include "db/Text.h"
#include "db/WaitLimits.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::db {

namespace {

constexpr int kConnectTimeoutSeconds = 15;

// Attaches whose caller gave up on them and that still wait inside the client.
std::atomic<int> attachesAbandoned{0};

// Vetoes a shutdown the client starts for a signal; a shutdown at exit still happens.
int vetoSignalShutdown(const int reason, const int, void*) { return reason == fb_shutrsn_signal ? 1 : 0; }

} // namespace

std::chrono::milliseconds answerLimitOf(const AttachOptions& options)
{
    return options.answerLimit.value_or(std::chrono::seconds(waitLimits().answerSeconds));
}

std::string limitText(std::chrono::milliseconds limit)
{
    // 1250 ms gives "1", then the rest 250 prints as ".250" and loses its last zero: "1.25 s". The
    // loop ends before the point, because a rest that is not 0 has a digit other than 0.
    std::string text = std::to_string(limit.count() / 1000);
    if (const auto rest = limit.count() % 1000) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(rest));
        std::string f = fraction;
        while (f.back() == '0')
            f.pop_back();
        text += f;
    }
    return text + " s";
}

void appendInt32(std::string& block, std::uint32_t v)
{
    // The tag must already be in the block. 15 is appended as the bytes 4, 15, 0, 0, 0, whatever
    // the byte order of the machine.
    block += static_cast<char>(4);
    for (int byte = 0; byte < 4; ++byte)
        block += static_cast<char>((v >> (8 * byte)) & 0xFF);
}

bool attachStillWaiting() { return attachesAbandoned.load() > 0; }

void keepConnectionsOnSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ISC_STATUS_ARRAY st{};
        fb_shutdown_callback(st, vetoSignalShutdown, fb_shut_confirmation, nullptr);
    });
}

AttachOptions attachOptions(const ParamList& params)
{
    AttachOptions o;
    o.database = params.get("Database").value_or("");
    o.user = params.get("User_Name").value_or("");
    o.password = params.get("Password").value_or("");
    o.role = params.get("RoleName").value_or("");
    o.charset = params.get("ServerCharSet").value_or("");
    // Only the exact text "1" selects dialect 1; anything else gives 3.
    o.dialect = params.get("SQLDialect").value_or("3") == "1" ? 1 : 3;
    o.authPlugins = params.get("AuthClient").value_or("");
    o.wireCrypt = params.get("WireCrypt").value_or("");
    o.waitOnLocks = !iequals(params.get("WaitOnLocks").value_or("True"), "False");
    const std::string isolation = params.get("Interbase TransIsolation").value_or("ReadCommited");
    // Just these two names turn read committed off, so an unknown spelling falls back to it, as
    // the default text does.
    o.readCommitted = !iequals(isolation, "RepeatableRead") && !iequals(isolation, "DirtyRead");
    o.readOnly = iequals(params.get("ReadOnly").value_or("False"), "True");
    o.autoCommit = iequals(params.get("AutoCommit").value_or("False"), "True");
    return o;
}

Attachment attachDatabase(const AttachOptions& options)
{
    keepConnectionsOnSignals();
    if (options.database.empty())
        refuse("", "no database is named in the connection parameters", "");
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    // The length travels in one byte, so at most 255 bytes of a value are sent. An empty value
    // leaves its tag out, and the client's own default applies.
    auto addText = [&dpb](char tag, const std::string& v) {
        if (v.empty())
            return;
        dpb += tag;
        dpb += static_cast<char>(std::min<std::size_t>(v.size(), 255));
        dpb.append(v, 0, 255);
    };
    auto addInt = [&dpb](char tag, std::uint32_t v) {
        dpb += tag;
        appendInt32(dpb, v);
    };
    addText(isc_dpb_user_name, options.user);
    addText(isc_dpb_password, options.password);
    addText(isc_dpb_sql_role_name, options.role);
    addText(isc_dpb_lc_ctype, options.charset);
    addText(isc_dpb_auth_plugin_list, options.authPlugins);
    if (!options.wireCrypt.empty())
        addText(isc_dpb_config, "WireCrypt = " + options.wireCrypt);
    addInt(isc_dpb_sql_dialect, static_cast<std::uint32_t>(options.dialect));
    const std::chrono::milliseconds answerLimit = answerLimitOf(options);
    // Rounded up to whole seconds, so that a limit of 200 ms asks for 1 and not 0; 300 s is then
    // capped at 15.
    const auto connectSeconds = static_cast<int>((answerLimit.count() + 999) / 1000);
    addInt(isc_dpb_connect_timeout, static_cast<std::uint32_t>(std::min(kConnectTimeoutSeconds, connectSeconds)));
    if (options.forcedWrites) {
        dpb += static_cast<char>(isc_dpb_force_write);
        dpb += static_cast<char>(1);
        dpb += static_cast<char>(*options.forcedWrites ? 1 : 0);
    }
    // The client bounds only the first exchange of a connect by the connect time-out; a server
    // that stops answering during the login would hold the attach for ever, and there is no
    // handle to cancel yet. So the attach runs on a thread of its own, and a caller that
    // waited the answer time-out goes on without it: the thread detaches what it gets, if it
    // ever gets it.
    struct Pending {
        // The mutex guards every field below it. Shared ownership keeps the block alive for
        // whichever side finishes last.
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        ISC_STATUS_ARRAY status{};
        FB_API_HANDLE handle = 0;
    };
    auto pending = std::make_shared<Pending>();
    // The database string and the block are captured by value, since the caller's may be gone
    // before the client returns.
    std::thread([pending, database = options.database, dpb] {
        ISC_STATUS_ARRAY st{};
        FB_API_HANDLE handle = 0;
        isc_attach_database(st, 0, database.c_str(), &handle, static_cast<short>(dpb.size()), dpb.data());
        // Locked only after the client has returned, so the caller's wait is not held up. Under
        // the one mutex either the caller sees finished or this thread sees abandoned, so the
        // handle has exactly one owner.
        std::lock_guard lock(pending->mutex);
        pending->finished = true;
        if (pending->abandoned) {
            if (handle) {
                ISC_STATUS_ARRAY ignored{};
                isc_detach_database(ignored, &handle);
            }
            // Counted down after the detach, so the attach counts as waiting until its handle is
            // released.
            attachesAbandoned.fetch_sub(1);
            return;
        }
        std::copy(std::begin(st), std::end(st), std::begin(pending->status));
        pending->handle = handle;
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    // The predicate covers an answer that came before the wait began, and spurious wake-ups. On a
    // time-out the lock is held again, so the flag and the count are set before the thread can
    // look at them.
    if (!pending->done.wait_for(lock, answerLimit, [&] { return pending->finished; })) {
        pending->abandoned = true;
        attachesAbandoned.fetch_add(1);
        throw NoAnswer(options.database, isc_network_error, 0,
                       "no answer from the server within " + limitText(answerLimit) + " while connecting", "");
    }
    Attachment db;
    db.get() = pending->handle;
    // A handle still 0 means the attach failed, and the copied status says why.
    if (!db)
        raise(pending->status, options.database, "");
    return db;
}

} // namespace qv::db
