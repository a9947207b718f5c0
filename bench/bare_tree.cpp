// The lower bound for drawing the benchmark's binary tree (bench/tree.sh)
// off-screen: no toolkit and no scene graph, just the OpenGL calls the
// toolkit makes for it, through EGL without a display into a 640 x 480
// framebuffer object, as the program's headless path renders. Not a test.
//
//   immediate  per cube the matrix calls of its level and six quads in
//              immediate mode, as the toolkit draws a cube
//   buffer     the same matrix calls, the cube drawn from a vertex buffer
//              with one call (as BatchedShapes draws it)
//   instanced  no matrix calls: each cube's model-view matrix and normal
//              matrix worked out on the CPU at every render and given as
//              data, every cube drawn by one instanced call through a
//              shader that lights as the fixed pipeline does; also prints
//              how many bytes of its picture differ from the immediate-mode
//              picture
//
// Prints the median wall seconds of `runs` renders, each ended by reading
// the pixels back.
//
// Usage: bare_tree DEPTH immediate|buffer|instanced [runs]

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

// A 4 x 4 matrix in OpenGL's order (columns), multiplied on the right as
// glScalef, glRotatef and glTranslatef do.
struct Matrix {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix operator*(const Matrix &b) const {
        Matrix r;
        for (int c = 0; c < 4; c++)
            for (int row = 0; row < 4; row++)
                r.m[c * 4 + row] = m[row] * b.m[c * 4] + m[4 + row] * b.m[c * 4 + 1] +
                                   m[8 + row] * b.m[c * 4 + 2] + m[12 + row] * b.m[c * 4 + 3];
        return r;
    }
};

// Each cube's model-view matrix, then its normal matrix (the inverse
// transpose of the upper 3 x 3, in three columns): 25 floats per cube.
static std::vector<float> instances;

static void collect(int depth, const Matrix &at) {
    if (depth == 0) {
        instances.insert(instances.end(), at.m, at.m + 16);
        const float *a = at.m;
        // inverse of the upper 3 x 3 by cofactors; its transpose is the
        // cofactor matrix over the determinant
        float c[9] = {
            a[5] * a[10] - a[6] * a[9], a[6] * a[8] - a[4] * a[10], a[4] * a[9] - a[5] * a[8],
            a[2] * a[9] - a[1] * a[10], a[0] * a[10] - a[2] * a[8], a[1] * a[8] - a[0] * a[9],
            a[1] * a[6] - a[2] * a[5],  a[2] * a[4] - a[0] * a[6],  a[0] * a[5] - a[1] * a[4]};
        float det = a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
        for (int i = 0; i < 9; i++)
            instances.push_back(c[i] / det);
        return;
    }
    Matrix scale, turn;
    scale.m[0] = scale.m[5] = scale.m[10] = 0.5f;
    float angle = 90.0f * (float)M_PI / 180.0f;
    turn.m[0] = turn.m[5] = cosf(angle);
    turn.m[1] = sinf(angle);
    turn.m[4] = -sinf(angle);
    Matrix level = at * scale * turn;
    for (float x : {-1.2f, 1.2f}) {
        Matrix move;
        move.m[12] = x;
        collect(depth - 1, level * move);
    }
}

// The fixed pipeline's lighting for one directional light, material and
// light from the fixed state, the normal not normalised (as without
// GL_NORMALIZE), the matrices per instance.
static const char *vertexShader = R"(#version 130
in vec4 m0, m1, m2, m3;
in vec3 n0, n1, n2;
void main() {
    vec4 eye = mat4(m0, m1, m2, m3) * gl_Vertex;
    gl_Position = gl_ProjectionMatrix * eye;
    vec3 n = mat3(n0, n1, n2) * gl_Normal;
    vec3 l = gl_LightSource[0].position.xyz;
    float d = max(dot(n, l), 0.0);
    vec4 colour = gl_FrontLightModelProduct.sceneColor + gl_FrontLightProduct[0].ambient +
                  d * gl_FrontLightProduct[0].diffuse;
    if (d > 0.0) {
        float s = max(dot(n, gl_LightSource[0].halfVector.xyz), 0.0);
        colour += pow(s, gl_FrontMaterial.shininess) * gl_FrontLightProduct[0].specular;
    }
    gl_FrontColor = vec4(clamp(colour.rgb, 0.0, 1.0), gl_FrontMaterial.diffuse.a);
})";

static GLuint instancedProgram() {
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(shader, 1, &vertexShader, NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2000];
        glGetShaderInfoLog(shader, sizeof log, NULL, log);
        fprintf(stderr, "bare_tree: %s\n", log);
        exit(1);
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    return program;
}

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bare_tree DEPTH immediate|buffer|instanced [runs]\n");
        return 2;
    }
    int depth = atoi(argv[1]);
    useBuffer = strcmp(argv[2], "buffer") == 0;
    bool instanced = strcmp(argv[2], "instanced") == 0;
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
    // The immediate-mode picture, for the instanced drawing to be compared with
    std::vector<unsigned char> reference;
    GLuint program = 0;
    if (instanced) {
        glLoadIdentity();
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glTranslatef(0, 0, -6);
        node(depth);
        reference.resize(pixels.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, reference.data());
        program = instancedProgram();
    }
    std::vector<double> times;
    for (int run = 0; run < runs; run++) {
        double start = now();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glLoadIdentity();
        glLightfv(GL_LIGHT0, GL_POSITION, direction);
        if (instanced) {
            instances.clear();
            Matrix eye;
            eye.m[14] = -6;
            collect(depth, eye);
            GLuint data;
            glGenBuffers(1, &data);
            glBindBuffer(GL_ARRAY_BUFFER, data);
            glBufferData(GL_ARRAY_BUFFER, instances.size() * sizeof(float), instances.data(),
                         GL_STREAM_DRAW);
            glUseProgram(program);
            const char *names[7] = {"m0", "m1", "m2", "m3", "n0", "n1", "n2"};
            for (int i = 0; i < 7; i++) {
                GLint at = glGetAttribLocation(program, names[i]);
                glEnableVertexAttribArray(at);
                glVertexAttribPointer(at, i < 4 ? 4 : 3, GL_FLOAT, GL_FALSE, 25 * sizeof(float),
                                      (void *)((i < 4 ? 4 * i : 16 + 3 * (i - 4)) * sizeof(float)));
                glVertexAttribDivisor(at, 1);
            }
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glDrawArraysInstanced(GL_QUADS, 0, 24, 1 << depth);
            glUseProgram(0);
            glDeleteBuffers(1, &data);
        } else {
            glTranslatef(0, 0, -6);
            node(depth);
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        times.push_back(now() - start);
    }
    if (instanced) {
        long differ = 0, most = 0;
        for (size_t i = 0; i < pixels.size(); i++)
            if (pixels[i] != reference[i]) {
                differ++;
                most = std::max(most, (long)std::abs(pixels[i] - reference[i]));
            }
        printf("instanced against immediate mode: %ld of %zu bytes differ, by up to %ld\n", differ,
               pixels.size(), most);
    }
    std::sort(times.begin(), times.end());
    long lit = 0;
    for (unsigned char value : pixels)
        lit += value != 0;
    printf("bare %s, %ld cubes: median %.3f s of %d (%ld lit bytes)\n", argv[2], 1L << depth,
           times[times.size() / 2], runs, lit);
    return 0;
}
