/*
 * Prints a progress note at most once a second after the first two seconds, only on a terminal:
 * start sets the clock, tick calls look every 1024 ticks, and look checks the time before reading
 * the recursion level and the work budget's shape count.
 */
#include "guards/TraversalProgress.h"

#include "diagnostics/Diagnostics.h"
#include "guards/WorkBudget.h"

#include <chrono>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point startTime;
Clock::time_point nextLine;

// Quiet for the first seconds: most work is done before anyone waits
const std::chrono::seconds firstLineAfter(2);
const std::chrono::seconds lineInterval(1);

} // namespace

bool TraversalProgress::started = false;
unsigned long TraversalProgress::ticks = 0;
TraversalProgress::LevelReader *TraversalProgress::levelReader = nullptr;

void TraversalProgress::start() {
    // started stays false, so tick never looks at the clock.
    if (!isatty(STDERR_FILENO))
        return;
    started = true;
    startTime = Clock::now();
    nextLine = startTime + firstLineAfter;
}

void TraversalProgress::setLevelReader(LevelReader *reader) {
    levelReader = reader;
}

void TraversalProgress::look() {
    Clock::time_point now = Clock::now();
    if (now < nextLine)
        return;
    // Timed from now rather than the last due time, so a slow stretch skips lines instead of
    // printing a burst.
    nextLine = now + lineInterval;
    // Without a level reader the depth shows as 0.
    int levels = levelReader != nullptr ? levelReader() : 0;
    long shapes = WorkBudget::getShapesReached();
    long seconds = (long)std::chrono::duration_cast<std::chrono::seconds>(now - startTime).count();
    Diagnostics::note("%ld shape%s so far, recursion %d level%s deep, %ld s", shapes,
                      shapes == 1 ? "" : "s", levels, levels == 1 ? "" : "s", seconds);
}
