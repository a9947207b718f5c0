// The lower bound for drawing the benchmark's binary tree (bench/tree.sh)
// off-screen: no toolkit and no scene graph, just the OpenGL calls the
// toolkit makes for it, through EGL without a display into a 640 x 480
// framebuffer object, as the program's headless path renders. Not a test.
//
//   immediate  per cube the matrix calls of its level and six quads in
//              immediate mode, as the toolkit draws a cube
//   buffer     the same matrix calls, the cube drawn from a vertex buffer
//              with one call (as BatchedShapes draws it)
//
// Prints the median wall seconds of `runs` renders, each ended by reading
// the pixels back.
//
// Usage: bare_tree DEPTH immediate|buffer [runs]

#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

static const int width = 640, height = 480;

static const float normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0},
                                    {1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
static const float corners[6][4][3] = {
    {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
    {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
    {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
    {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},
    {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
};

static bool useBuffer = false;

static void cube() {
    if (useBuffer) {
        glDrawArrays(GL_QUADS, 0, 24);
        return;
    }
    glBegin(GL_QUADS);
    for (int face = 0; face < 6; face++) {
        glNormal3fv(normals[face]);
        for (int corner = 0; corner < 4; corner++)
            glVertex3fv(corners[face][corner]);
    }
    glEnd();
}

// One level of the tree: scale and turn, then two children moved apart.
static void node(int depth) {
    if (depth == 0) {
        cube();
        return;
    }
    glPushMatrix();
    glScalef(0.5f, 0.5f, 0.5f);
    glRotatef(90.0f, 0, 0, 1);
    for (float x : {-1.2f, 1.2f}) {
        glPushMatrix();
        glTranslatef(x, 0, 0);
        node(depth - 1);
        glPopMatrix();
    }
    glPopMatrix();
}

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bare_tree DEPTH immediate|buffer [runs]\n");
        return 2;
    }
    int depth = atoi(argv[1]);
    useBuffer = strcmp(argv[2], "buffer") == 0;
    int runs = argc > 3 ? atoi(argv[3]) : 3;

    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL) ||
        !eglBindAPI(EGL_OPENGL_API)) {
        fprintf(stderr, "bare_tree: no EGL\n");
        return 1;
    }
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, NULL);
    if (context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        fprintf(stderr, "bare_tree: no context\n");
        return 1;
    }
    GLuint framebuffer, renderbuffers[2];
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(2, renderbuffers);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              renderbuffers[0]);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                              renderbuffers[1]);

    std::vector<float> vertices;
    for (int face = 0; face < 6; face++)
        for (int corner = 0; corner < 4; corner++) {
            vertices.insert(vertices.end(), corners[face][corner], corners[face][corner] + 3);
            vertices.insert(vertices.end(), normals[face], normals[face] + 3);
        }
    GLuint buffer;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, vertices.size() * sizeof(float), vertices.data(), GL_STATIC_DRAW);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 6 * sizeof(float), (void *)0);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 6 * sizeof(float), (void *)(3 * sizeof(float)));

    // The scene's camera (position 0 0 6, 45 degrees high) and light.
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    float top = 1.0f * tanf(M_PI / 8);
    glFrustum(-top * width / height, top * width / height, -top, top, 1.0, 10.0);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    float direction[4] = {0, 0, 1, 0};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);

    std::vector<unsigned char> pixels(width * height * 3);
    std::vector<double> times;
    for (int run = 0; run < runs; run++) {
        double start = now();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        glTranslatef(0, 0, -6);
        node(depth);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        times.push_back(now() - start);
    }
    std::sort(times.begin(), times.end());
    long lit = 0;
    for (unsigned char value : pixels)
        lit += value != 0;
    printf("bare %s, %ld cubes: median %.3f s of %d (%ld lit bytes)\n", argv[2], 1L << depth,
           times[times.size() / 2], runs, lit);
    return 0;
}
