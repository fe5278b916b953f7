// What one exchange through the mailbox costs: the helper writes a request, the app lists it,
// deletes it and writes a reply, and the helper reads and removes the reply. Runs in a scratch
// folder, never the real mailbox.
//
//   mailbox_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/Mailbox.h"

namespace {

// Both sides run in turn on one thread with the same mailbox object, so the time holds no waiting
// between processes.
void roundTrip(benchmark::State& state) {
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // new folder's path.
    char pattern[] = "/tmp/noxa-mailbox-bench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::filesystem::path scratch = pattern;
    const noxa::Mailbox mailbox((scratch / "box").string());
    if (!mailbox.prepare()) {
        state.SkipWithError("the mailbox could not be prepared");
        // This return skips the cleanup at the end of the function, so the folder is removed here.
        std::filesystem::remove_all(scratch);
        return;
    }

    // The request read back is compared with the one sent, so its times carry no fraction of a
    // second that the stored form would have to keep.
    const noxa::TimePoint now = noxa::wholeSeconds(noxa::systemNow());
    const noxa::AppState appState =
        noxa::AppState::make(noxa::Session{.startedAt = now,
                                           .awakeUntil = now + noxa::Seconds(7200),
                                           .screenUntil = std::nullopt,
                                           .screenUntilOff = false},
                             noxa::LidHint::keepOpen, "Claude Code", 4242, now);

    for (auto _ : state) {
        // Made inside the loop, so the cost of a random id counts in each round trip.
        const noxa::Request request{.id = noxa::Uuid::random(),
                                    .action = noxa::Request::Action::on,
                                    .mode = noxa::Mode::lockScreen,
                                    .endsAt = now + noxa::Seconds(7200),
                                    .requester = "claude-code",
                                    .issuedAt = now};
        bool ok = mailbox.send(request).ok();
        const auto pending = mailbox.pendingRequests();
        // Exactly one file may be waiting: a request left from an earlier iteration would make it
        // two and fail the run. The size is tested before pending[0] is read.
        ok = ok && pending.size() == 1 && pending[0].request == request;
        // remove stands left of &&, so it runs for each file even when ok is already false.
        for (const auto& file : pending) ok = mailbox.remove(file.file) && ok;

        ok =
            ok && mailbox
                      .send(noxa::Reply{.id = request.id,
                                        .code = noxa::ReplyCode::ok,
                                        .message = "Nocturo is on. Your computer stays awake until "
                                                   "6:00 PM (2h). Your screen still locks as "
                                                   "usual.",
                                        .state = appState})
                      .ok();
        const auto reply = mailbox.reply(request.id);
        ok = ok && reply && reply->id == request.id;
        mailbox.removeReply(request.id);
        if (!ok) {
            state.SkipWithError("a round trip failed");
            // Leaves the loop rather than the function, so the scratch folder is still removed.
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    std::filesystem::remove_all(scratch);
}
BENCHMARK(roundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
