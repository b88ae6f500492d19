#pragma once

// Internal to the database layer (it includes ibase.h): owners of the client library's
// handles. No public header includes this one.

#include <ibase.h>

#include <utility>

namespace qv::db {

// Frees a statement handle (the client's own call takes a third argument).
inline ISC_STATUS dropStatement(ISC_STATUS* status, isc_stmt_handle* handle)
{
    return isc_dsql_free_statement(status, handle, DSQL_drop);
}

// One client handle and the call that frees it. Move-only. The destructor frees a handle
// still held, ignoring the status, and never throws; a handle of 0 holds nothing. The
// client's own calls fill the handle (attach, start, allocate, open, create) and clear it
// when they end it (commit, close, drop); whatever they leave behind is freed here.
template <ISC_STATUS (*Free)(ISC_STATUS*, FB_API_HANDLE*)>
class ClientHandle {
public:
    ClientHandle() = default;
    ~ClientHandle() { reset(); }
    ClientHandle(ClientHandle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    ClientHandle& operator=(ClientHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, 0);
        }
        return *this;
    }
    ClientHandle(const ClientHandle&) = delete;
    ClientHandle& operator=(const ClientHandle&) = delete;

    // The handle as the client's calls take it: they may fill or clear it.
    FB_API_HANDLE& get() noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != 0; }

    // Frees the handle now, when one is held.
    void reset() noexcept
    {
        if (handle_) {
            ISC_STATUS_ARRAY st{};
            Free(st, &handle_);
        }
        handle_ = 0;
    }

private:
    FB_API_HANDLE handle_ = 0;
};

using Attachment = ClientHandle<isc_detach_database>;       // detached when dropped
using Transaction = ClientHandle<isc_rollback_transaction>; // rolled back unless committed
using Statement = ClientHandle<dropStatement>;
// A blob still open is cancelled: one being written is discarded, one being read closed.
using Blob = ClientHandle<isc_cancel_blob>;

} // namespace qv::db
