#pragma once
// The reports one connection of a simulated device sends, paced as the
// scenario says (README.md, "Pacing and the queue"): with rate R report k is
// due k/R seconds after the open; while nobody takes them, due reports
// queue up to the device's limit and the oldest beyond it are dropped.

#include <cstdint>
#include <memory>
#include <vector>

#include "event_log.h"
#include "scenario.h"
#include "signal_source.h"

namespace hidsim {

// Used by one thread at a time.
class ReportStream {
  public:
    ReportStream(const DeviceConfig& config, int connection, Clock::time_point openedAt);

    // When a report is due at `now`, drops those the queue could not hold,
    // makes the next one report() and returns true. Otherwise returns false
    // and sets `wake` to the time the next one falls due. `unread`: reports
    // taken but not yet read, which the queue holds too.
    bool take(Clock::time_point now, Clock::time_point& wake, std::uint64_t unread = 0);

    // The last report taken: its ID byte (0 for an unnumbered device) and
    // then its data, report-length bytes.
    const std::vector<std::uint8_t>& report() const { return m_report; }
    std::uint64_t taken() const { return m_taken; }
    std::uint64_t dropped() const { return m_dropped; }

    // Reports due by `t` that were neither taken nor dropped, as many as
    // the queue holds: what the device still keeps for a reader then. None
    // for an unpaced device, which has one whenever it is asked.
    std::uint64_t queuedAt(Clock::time_point t) const;

  private:
    // Reports due by `t` that were neither taken nor dropped, however many.
    std::uint64_t pendingAt(Clock::time_point t) const;

    const DeviceConfig& m_config;
    Clock::time_point m_openedAt;
    std::unique_ptr<SignalSource> m_signal;
    std::vector<std::uint8_t> m_report;
    std::uint64_t m_taken = 0;
    std::uint64_t m_dropped = 0;
};

}  // namespace hidsim
