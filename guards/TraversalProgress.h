#ifndef TESSVANE_TRAVERSAL_PROGRESS_H
#define TESSVANE_TRAVERSAL_PROGRESS_H

// A progress line for a long piece of work (an off-screen picture, an
// export, a check): once it has run about two seconds, at most one line a
// second on standard error, with the shapes the current traversal has
// reached, the deepest recursion level so far and the time:
//
//   tessvane: 1843200 shapes so far, recursion 9 levels deep, 3 s
//
// Only on a terminal: a script's or a test's standard error is left as it
// was. The work budget's count of every shape and node drives it (the shapes
// shown are the budget's own count), so any action that traverses shows it;
// it is off until a program starts it.
class TraversalProgress {
public:
    // Starts the clock and the lines, when standard error is a terminal
    static void start();

    // Where the deepest recursion level comes from (the runtime's count)
    typedef int LevelReader();
    static void setLevelReader(LevelReader *reader);

    // From the work budget: a shape reached or nodes entered
    static void tick() {
        if (started && ++ticks % lookEvery == 0)
            look();
    }

private:
    enum { lookEvery = 1024 }; // counts between two looks at the clock

    static void look();

    static bool started;
    static unsigned long ticks; // counts since the last look at the clock
    static LevelReader *levelReader;
};

#endif
