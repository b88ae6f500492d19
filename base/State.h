#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {

// One terminal of the roster: the address used to probe it and to reach its front
// database, exactly as read (not trimmed), and its row of the terminal check list.
struct Terminal {
    std::string host;
    std::string display; // UTF-8
    std::string number;  // its machine number (MCH_ITEM's first column), UTF-8, trimmed
};

// How the collection's visit of one terminal of the roster ended.
struct TerminalVisit {
    std::size_t index = 0;  // in the roster
    bool answered = false;  // it answered the probe
    bool reached = false;   // ... and its front database opened
    bool failed = false;    // reached, but a stage failed
};

// What one agent run did, for the summary line at its end.
struct RunTally {
    int terminalsReached = 0;     // answered and their front database opened
    int terminalsUnreachable = 0; // did not answer, or their front database did not open
    int terminalsFailed = 0;      // reached, but a stage failed: their rows wait for the next run
    long rowsCollected = 0;       // front rows written into the back database
    long rowsHeldBack = 0;        // front rows the back database did not take: they stay '*'
                                  // and are tried again by the next run
    int salesPosted = 0;
    int salesFailed = 0;  // reported and left for the next run
    int salesSkipped = 0; // already turned into sales orders
    long sideRowsPosted = 0;  // card payments, gifts, discount rolls and costs written
    long sideRowsHeldBack = 0; // refused by the ERP database or unreadable: their marks go
                               // back to new and the next run tries them again
    int stagesHeld = 0;           // posting stages a held lock ended for this run: their rows
                                  // wait for the next run ("<table> 資料鎖定中,下次再轉..!")
    bool collectionEnded = false; // the collection ended at a failure ("Timer2 Error..!")
    std::vector<TerminalVisit> visits; // the terminals the collection visited, in roster order
    bool postingEnded = false;    // the posting ended at a failure ("後台到ERP轉檔失敗..!!", or
                                  // its connections did not open: "連結失敗..!!")

    bool endedAtFailure() const noexcept { return collectionEnded || postingEnded; }

    // "terminals 2 reached, 1 unreachable, 0 failed; 1234 rows collected, 0 held back; sales
    // 40 posted, 0 failed, 2 skipped; side rows 30 posted, 0 held back; stages held 0", followed by
    // "; collection ended at a failure" and "; posting ended at a failure" where they did.
    std::string text() const;
};

// The product number a sales line falls back to when its own is not in the ERP's PRODUCT,
// unless the configuration names another (FormPosTran.ini's tempid).
inline constexpr std::string_view kDefaultFallbackProduct = "2999";

// The process-wide values shared between the handlers.
struct AgentState {
    std::string fallbackProduct{kDefaultFallbackProduct};
    int collectionBusy = 0;
    int postingBusy = 0;
    bool online = false;
    std::string probeHost;
    bool postingConnected = false;
    std::vector<Terminal> roster;
    RunTally tally;

    int busy() const noexcept { return collectionBusy + postingBusy; }
};

} // namespace qv::base
