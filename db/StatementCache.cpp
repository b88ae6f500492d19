/*
 * Prepares statement texts on one attachment and keeps the results, so that a text run again skips
 * prepare and describe. get looks in kept_ first; on a miss it prepares, describes the input and
 * only then enters the text in both kept_ and order_, which must list the same texts for the
 * eviction to drop the right one.
 */
#include "db/StatementCache.h"

#include "db/ClientStatus.h"

namespace qv::db {

namespace {

constexpr std::size_t kKeptStatements = 64;

} // namespace

void describeInput(isc_stmt_handle& stmt, Sqlda& in, const std::string& database, const std::string& sql)
{
    ISC_STATUS_ARRAY st{};
    in.resize(8);
    if (isc_dsql_describe_bind(st, &stmt, 1, in.da()))
        raise(st, database, sql);
    if (in.count() > in.da()->sqln) {
        in.resize(in.count());
        if (isc_dsql_describe_bind(st, &stmt, 1, in.da()))
            raise(st, database, sql);
    }
}

bool prepare(ISC_STATUS* st, isc_db_handle& db, isc_tr_handle& tr, int dialect, const std::string& text, Prepared& p)
{
    if (isc_dsql_allocate_statement(st, &db, &p.stmt.get()))
        return false;
    if (isc_dsql_prepare(st, &tr, &p.stmt.get(), 0, text.c_str(), static_cast<unsigned short>(dialect), p.out.da()))
        return false;
    if (p.out.count() > p.out.da()->sqln) {
        p.out.resize(p.out.count());
        if (isc_dsql_describe(st, &p.stmt.get(), 1, p.out.da()))
            return false;
    }
    return true;
}

Prepared& StatementCache::get(const std::string& text, isc_tr_handle& tr, const std::string& sql)
{
    if (auto it = kept_.find(text); it != kept_.end())
        return *it->second;
    auto p = std::make_unique<Prepared>();
    ISC_STATUS_ARRAY st{};
    if (!prepare(st, db_, tr, dialect_, text, *p)) {
        // A lost connection says nothing about the text itself, so it is not marked as refused.
        if (!isLostCode(st[1]))
            refused_.insert(text);
        raise(st, database_, sql);
    }
    describeInput(p->stmt.get(), p->in, database_, sql);
    // A reference that get returned earlier for the oldest text ends here. One for a text still
    // kept stays valid, since each Prepared sits behind its own pointer.
    if (kept_.size() >= kKeptStatements) {
        kept_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(text);
    return *kept_.emplace(text, std::move(p)).first->second;
}

void StatementCache::clear() noexcept
{
    kept_.clear();
    order_.clear();
}

} // namespace qv::db
