// Measures what the recursion costs: recursive scenes against the same
// geometry expanded, the snapshot cost per recursion level, and the set-up.
// Prints markdown tables on standard output.

#include "runtime/Recursion.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoOffscreenRenderer.h>
#include <Inventor/SoOutput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoScale.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>
#include <Inventor/nodes/SoTranslation.h>
#include <Xm/Xm.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Wall time of one call of f, on the steady clock so that changes to the system clock do not skew
// it.
double seconds(const std::function<void()> &f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's copy in its order; with an even count
// it picks the upper of the two middle values, e.g. four times give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each run is timed on its own and only the middle time is kept, so one slow run has no effect:
// with runs 7 the result is the fourth smallest.
double medianOf(int runs, const std::function<void()> &f) {
    std::vector<double> times;
    for (int i = 0; i < runs; i++)
        times.push_back(seconds(f));
    return median(times);
}

std::string writeFile(const std::string &name, const std::string &text) {
    // The path depends only on the name, so a second file of the same name overwrites the first;
    // the header line is prepended here, so callers pass just the scene text.
    std::string path = "/tmp/tessvane-bench-" + name + ".iv";
    std::ofstream(path) << "#Inventor V2.1 ascii\n\n" << text;
    return path;
}

// A binary tree of the given depth with 2^depth cubes at its leaves: every
// level halves the size and places two children side by side, alternating
// between the x and the y axis.
std::string recursiveTree(int depth) {
    // Node is defined once and reached again through USE inside RecursionSeparator, so the file
    // stays the same size at any depth; d counts down one per level, and the quarter turn of
    // 1.5707963 radians about Z is what alternates the children between the x and the y axis.
    return "Separator {\n"
           "  RecursionCalculator { expression \"d=" +
           std::to_string(depth) +
           "\" }\n"
           "  DEF Node Separator {\n"
           "    RecursionSwitch {\n"
           "      expression \"d>0\"\n"
           "      Cube {}\n"
           "      Group {\n"
           "        RecursionCalculator { expression \"d=d-1\" }\n"
           "        Scale { scaleFactor 0.5 0.5 0.5 }\n"
           "        RotationXYZ { axis Z angle 1.5707963 }\n"
           "        Separator { Translation { translation -1.2 0 0 } RecursionSeparator { USE Node "
           "} }\n"
           "        Separator { Translation { translation 1.2 0 0 } RecursionSeparator { USE Node "
           "} }\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "}\n";
}

// The same geometry with the recursion unrolled: the same transform nodes,
// one shared cube, no runtime nodes.
SoNode *expandedTree(int depth, SoNode *cube) {
    // Every leaf is the same SoCube node, so a tree of depth 10 holds one cube that traversal
    // reaches 1,024 times.
    if (depth == 0)
        return cube;
    // Scale and turn go in the group, not in a separator, so they carry on into both side
    // separators that follow; each separator then confines its own translation to its subtree.
    SoGroup *group = new SoGroup;
    SoScale *scale = new SoScale;
    scale->scaleFactor.setValue(0.5f, 0.5f, 0.5f);
    group->addChild(scale);
    SoRotationXYZ *turn = new SoRotationXYZ;
    turn->axis = SoRotationXYZ::Z;
    turn->angle = 1.5707963f;
    group->addChild(turn);
    for (float x : {-1.2f, 1.2f}) {
        // Caching and culling off, as the set-up leaves separators in a scene.
        SoSeparator *side = new SoSeparator;
        // Set explicitly on each inner separator; only the root is switched on, by
        // switchOnLikeTheLoader.
        side->renderCaching = SoSeparator::OFF;
        side->boundingBoxCaching = SoSeparator::OFF;
        side->renderCulling = SoSeparator::OFF;
        side->pickCulling = SoSeparator::OFF;
        SoTranslation *t = new SoTranslation;
        t->translation.setValue(x, 0, 0);
        side->addChild(t);
        side->addChild(expandedTree(depth - 1, cube));
        group->addChild(side);
    }
    return group;
}

// Switches all four separator settings on at the root only, for the expanded scene's root.
void switchOnLikeTheLoader(SoSeparator *root) {
    root->renderCaching = SoSeparator::ON;
    root->boundingBoxCaching = SoSeparator::ON;
    root->renderCulling = SoSeparator::ON;
    root->pickCulling = SoSeparator::ON;
}

// The counter's address goes in as the callback's user data; a shape reached several times, like
// the shared cube, counts once per visit, so the count equals the leaves traversed.
int countShapes(SoNode *root) {
    int n = 0;
    SoCallbackAction ca;
    ca.addPreCallback(
        SoShape::getClassTypeId(),
        [](void *count, SoCallbackAction *, const SoNode *) {
            ++*static_cast<int *>(count);
            return SoCallbackAction::CONTINUE;
        },
        &n);
    ca.apply(root);
    return n;
}

struct Timings {
    double callback, bbox, render;
};

// The callback and bounding-box passes share one scene, released before the renders; each of the
// three renders then builds a new scene and releases it, so the renders are timed on scenes no
// earlier pass has touched.
Timings measure(const std::function<SoSeparator *()> &make,
                const std::function<void(SoSeparator *)> &release, SoOffscreenRenderer &renderer,
                int runs) {
    SoSeparator *root = make();
    Timings t;
    t.callback = medianOf(runs, [&] {
        SoCallbackAction ca;
        ca.apply(root);
    });
    root->boundingBoxCaching = SoSeparator::OFF; // time the traversal, not the cache
    t.bbox = medianOf(runs, [&] {
        SoGetBoundingBoxAction bba(SbViewportRegion(640, 480));
        bba.apply(root);
    });
    release(root);
    // Each render gets a fresh scene: one render, as the program makes it
    // (no render cache and no culling pass at the root).
    std::vector<double> renders;
    // Always three renders, whatever runs is; their median is the middle one.
    for (int i = 0; i < 3; i++) {
        root = make();
        root->renderCaching = SoSeparator::OFF;
        root->renderCulling = SoSeparator::OFF;
        renders.push_back(seconds([&] { renderer.render(root); }));
        release(root);
    }
    t.render = median(renders);
    return t;
}

void recursionOverhead(SoOffscreenRenderer &renderer) {
    printf("### Recursion overhead (median seconds; ratio = recursive / expanded)\n\n");
    printf("| depth | cubes | callback rec | callback exp | ratio | bbox rec | bbox exp | ratio "
           "| render rec | render exp | ratio |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    // 1,024 up to 65,536 cubes.
    for (int depth : {10, 12, 14, 16}) {
        std::string file = writeFile("tree" + std::to_string(depth), recursiveTree(depth));
        // Loads the file afresh at every call, so the file has to outlive both measure calls; it
        // is removed only at the end of the loop body.
        auto loadRecursive = [&] { return loadRecursionFile(file.c_str()); };
        auto releaseRecursive = [](SoSeparator *root) { releaseRecursionScene(root); };
        auto makeExpanded = [&] {
            SoSeparator *root = new SoSeparator;
            root->ref();
            switchOnLikeTheLoader(root);
            root->addChild(expandedTree(depth, new SoCube));
            return root;
        };
        auto releaseExpanded = [](SoSeparator *root) { root->unref(); };

        // Both trees must yield the same number of shapes; a mismatch is reported, but the timings
        // are still taken.
        SoSeparator *check = loadRecursive();
        int cubes = countShapes(check);
        releaseRecursive(check);
        check = makeExpanded();
        if (countShapes(check) != cubes)
            fprintf(stderr, "bench: the expanded tree of depth %d differs\n", depth);
        releaseExpanded(check);

        // Fewer runs for the two deeper trees, whose passes take longest.
        int runs = depth <= 12 ? 7 : 5;
        Timings rec = measure(loadRecursive, releaseRecursive, renderer, runs);
        Timings exp = measure(makeExpanded, releaseExpanded, renderer, runs);
        printf("| %d | %d | %.4f | %.4f | %.2f | %.4f | %.4f | %.2f | %.4f | %.4f | %.2f |\n",
               depth, cubes, rec.callback, exp.callback, rec.callback / exp.callback, rec.bbox,
               exp.bbox, rec.bbox / exp.bbox, rec.render, exp.render, rec.render / exp.render);
        fflush(stdout);
        // The file is removed only after both measure calls, because loadRecursive reads it at
        // each make.
        unlink(file.c_str());
    }
    printf("\n");
}

// A linear recursion of `levels` levels with `vars` registered variables:
// the time of one callback traversal divided by the number of levels.
void snapshotCost() {
    // The total time of one pass is divided by this count to give the cost per level.
    const int levels = 2000;
    printf("### Snapshot cost (one recursion-separator pass, callback action)\n\n");
    printf("| registered variables | microseconds per pass |\n|---|---|\n");
    for (int vars : {1, 16, 64, 256}) {
        std::string scene = "Separator {\n";
        // vars - 1 extra calculators each set a variable of their own, and n is the last, so vars
        // counts n too: vars 16 gives 15 snap variables and n.
        for (int i = 1; i < vars; i++)
            scene += "  RecursionCalculator { expression \"snap" + std::to_string(i) + "x=1\" }\n";
        scene +=
            "  RecursionCalculator { expression \"n=" + std::to_string(levels) +
            "\" }\n"
            "  DEF Step Separator {\n"
            "    RecursionCalculator { expression \"n=n-1\" }\n"
            "    RecursionSwitch { expression \"n>0\" Group {} RecursionSeparator { USE Step } }\n"
            "  }\n}\n";
        std::string file = writeFile("snapshot", scene);
        SoSeparator *root = loadRecursionFile(file.c_str());
        double t = medianOf(9, [&] {
            SoCallbackAction ca;
            ca.apply(root);
        });
        // Prints the count the element reports rather than vars.
        printf("| %d | %.3f |\n", RecursionElement::getCount(), t / levels * 1e6);
        releaseRecursionScene(root);
        unlink(file.c_str());
    }
    printf("\n");
}

void setUpCost() {
    std::string scene = "Separator {\n";
    // 1,000 assignments over 200 v variables and 7 w variables: i = 205 gives "v5=v5+w2*0.5".
    for (int i = 0; i < 1000; i++)
        scene += "  RecursionCalculator { expression \"v" + std::to_string(i % 200) + "=v" +
                 std::to_string(i % 200) + "+w" + std::to_string(i % 7) + "*0.5\" }\n";
    scene += "  RecursionSwitch { expression \"v1>0\" Group {} Cube {} }\n}\n";
    std::string file = writeFile("setup", scene);
    // The release is inside the timed call, so each run covers loading, set-up and tear-down
    // together.
    double t = medianOf(7, [&] { releaseRecursionScene(loadRecursionFile(file.c_str())); });
    printf("### Set-up\n\n| scene | load + set-up + tear-down (s) |\n|---|---|\n");
    printf("| 1,000 calculator nodes, 200 variables | %.4f |\n\n", t);
    unlink(file.c_str());
}

// A spiral of the given number of levels: a translation and a cube each.
std::string spiral(int levels) {
    // Each level is nested inside the one before it through RecursionSeparator, so traversal depth
    // grows with levels, which is what the stack measurement needs; the tiny translation and cube
    // keep the geometry small.
    return "#Inventor V2.1 ascii\nSeparator {\n"
           "  PerspectiveCamera { position 0 0 10 }\n"
           "  RecursionCalculator { expression \"n=" +
           std::to_string(levels) +
           "\" }\n"
           "  DEF Level Separator {\n"
           "    Translation { translation 0.0001 0 0 }\n"
           "    Cube { width 0.1 height 0.1 depth 0.1 }\n"
           "    RecursionCalculator { expression \"n=n-1\" }\n"
           "    RecursionSwitch { expression \"n>0\" Group {} RecursionSeparator { USE Level } }\n"
           "  }\n}\n";
}

// The most stack f uses, in bytes: it runs on a thread of its own whose
// stack is filled with a pattern first; the lowest byte changed marks it.
long stackHighWater(const std::function<void()> &f) {
    // 64 MB of stack filled with 0x5a; the stack grows down from the top of the mapping, so
    // scanning up from the lowest address until the first changed byte finds how deep the thread
    // went. A mapping failure returns -1.
    const size_t size = (size_t)64 << 20;
    void *stack = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    memset(stack, 0x5a, size);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, size);
    pthread_t thread;
    // The copy of f stays alive on this frame until the join; the lambda captures nothing, so it
    // converts to the plain function pointer pthread_create takes.
    std::function<void()> work = f;
    pthread_create(
        &thread, &attr,
        [](void *arg) -> void * {
            (*static_cast<std::function<void()> *>(arg))();
            return NULL;
        },
        &work);
    pthread_join(thread, NULL);
    pthread_attr_destroy(&attr);
    const unsigned char *low = static_cast<const unsigned char *>(stack);
    size_t untouched = 0;
    while (untouched < size && low[untouched] == 0x5a)
        untouched++;
    munmap(stack, size);
    // Bytes used are the size less the untouched bytes: 64 MB with 60 MB untouched gives 4 MB.
    return (long)(size - untouched);
}

// The stack one recursion level takes in each action: the high-water mark
// of a spiral of 6,000 levels less that of 2,000, per level.
void stackPerLevel(SoOffscreenRenderer &renderer) {
    printf("### Stack per recursion level (bytes)\n\n| action | bytes per level |\n|---|---|\n");
    // Taking the difference of two depths cancels what an action and its thread use regardless of
    // depth: 10,000,000 bytes against 4,000,000 gives 6,000,000 / 4,000 = 1,500 bytes per level.
    const int fewer = 2000, more = 6000;
    SoSeparator *roots[2];
    for (int i = 0; i < 2; i++) {
        // Both spirals use the same file name; each is loaded before its file is removed, so the
        // second write cannot replace the first while it is still needed.
        std::string file = writeFile("spiral.iv", spiral(i == 0 ? fewer : more));
        roots[i] = loadRecursionFile(file.c_str());
        roots[i]->boundingBoxCaching = SoSeparator::OFF; // every action traverses
        roots[i]->renderCaching = SoSeparator::OFF;
        unlink(file.c_str());
    }
    SbViewportRegion region(640, 480);
    const std::pair<const char *, std::function<void(SoSeparator *)>> actions[] = {
        {"render", [&](SoSeparator *root) { renderer.render(root); }},
        {"bounding box",
         [&](SoSeparator *root) {
             SoGetBoundingBoxAction bba(region);
             bba.apply(root);
         }},
        {"callback",
         [&](SoSeparator *root) {
             SoCallbackAction cba;
             cba.apply(root);
         }},
        {"ray pick",
         [&](SoSeparator *root) {
             SoRayPickAction pick(region);
             pick.setPoint(SbVec2s(320, 240));
             pick.setPickAll(TRUE);
             pick.apply(root);
         }},
        {"expand",
         [&](SoSeparator *root) {
             RecursionExpandAction expander;
             expander.apply(root);
         }},
        {"expand and write",
         [&](SoSeparator *root) {
             // Besides the expansion, this writes the expanded graph to /dev/null, so the write
             // action's stack counts too.
             RecursionExpandAction expander;
             expander.apply(root);
             SoOutput out;
             out.openFile("/dev/null");
             SoWriteAction writer(&out);
             writer.apply(expander.getExpansion());
         }},
    };
    for (const auto &action : actions) {
        long used[2];
        for (int i = 0; i < 2; i++)
            used[i] = stackHighWater([&] { action.second(roots[i]); });
        // Integer division, so the bytes per level are truncated.
        printf("| %s | %ld |\n", action.first, (used[1] - used[0]) / (more - fewer));
    }
    printf("\n");
    for (SoSeparator *root : roots)
        releaseRecursionScene(root);
}

} // namespace

// The first argument picks a section; with none given, all run; an unknown name runs nothing and
// still returns 0.
int main(int argc, char **argv) {
    // The off-screen renderer needs the X display that the Xt layer opens.
    Widget window = SoXt::init("TessvaneBench", "Inventor");
    if (window == NULL)
        return 1;
    initRecursionClasses();
    std::string what = argc > 1 ? argv[1] : "all";
    // One off-screen renderer at 640 x 480 serves the overhead and the stack sections.
    SoOffscreenRenderer renderer(SbViewportRegion(640, 480));
    if (what == "all" || what == "overhead")
        recursionOverhead(renderer);
    if (what == "all" || what == "snapshot")
        snapshotCost();
    if (what == "all" || what == "setup")
        setUpCost();
    if (what == "all" || what == "stack")
        stackPerLevel(renderer);
    return 0;
}
