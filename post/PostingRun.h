#pragma once

#include "post/PostingContext.h"

#include <functional>
#include <vector>

namespace qv::post {

// One posting run from the back database into the ERP database: opens both connections,
// then the three sales passes (ordinary, voided, point exchange), each with marking, header
// and line posting, done marking and member points; then card linkage and the stages that
// follow it, in order. Reports through the activity log and the two progress bars, and
// leaves both connections open. It neither reads nor changes the run state or the busy
// flags: the timed entry does that around the call.
class PostingRun {
public:
    // A stage after card linkage (card payments, gifts, discount rolls, costs, the data
    // check, the voided-sales clean-up), run in the order given. A stage catches nothing of
    // its own: a failure ends the run.
    using Stage = std::function<void(const PostingContext&)>;

    explicit PostingRun(PostingContext context, std::vector<Stage> afterCardLinkage = {})
        : c_(context), afterCardLinkage_(std::move(afterCardLinkage))
    {
    }

    // The whole run, for the timed entry and the posting button alike. Returns normally after
    // "資料轉移完成..!" or, when a connection does not open, after "連結失敗..!!". Any other
    // failure ends the run at once and leaves it as an exception, with nothing more logged;
    // its detail goes to standard error. Whatever the run wrote before stays; headers of
    // the pass at work keep 'Wait' and the next run posts them again.
    void SpeedButton1Click();

private:
    void connect();
    void run();
    void salesPass(std::size_t index);

    PostingContext c_;
    std::vector<Stage> afterCardLinkage_;
};

} // namespace qv::post
