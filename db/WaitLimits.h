#pragma once

// How long the database layer lets a peer keep it waiting. The limits hold for the whole
// program: every attachment takes the values in place when it opens.

namespace qv::db {

struct WaitLimits {
    // A transaction waits at most this long for a lock another transaction holds; the
    // statement then fails as a lock conflict. At least 1.
    int lockSeconds = 60;
    // A call to the server (a statement, a fetch, a commit, a detach) that has not come
    // back after this long is cancelled: the attachment is cut and the call fails as a lost
    // connection (NoAnswer). Each fetched row starts the time anew. A connect, login
    // included, waits at most this long. At least 1.
    int answerSeconds = 300;
};

// Values below 1 are taken as 1.
void setWaitLimits(WaitLimits limits);
WaitLimits waitLimits();

} // namespace qv::db
