/*
 * Builds a vertex shader that reproduces fixed-pipeline lighting for instanced drawing, compiles
 * it, and caches the program for each context and key. lightKinds reads the current GL lights so a
 * caller can fill a key's light list. instancedShaderSource writes the lighting functions for each
 * lit side ahead of the main body that calls them. instancedProgram compiles only when the cache
 * has no entry, or when a cached name is no longer a program. A failed compile or link is reported
 * and cached as 0, so later calls for that key return 0 without trying again.
 */
#define GL_GLEXT_PROTOTYPES // shader functions: the dispatch library exports them
#include "render/InstancedShader.h"

#include "diagnostics/Diagnostics.h"

#include <GL/glext.h>
#include <map>
#include <tuple>

// Compares lexicographically, lights first (element by element, then by length), so the key can
// order the program cache's map.
bool ShaderKey::operator<(const ShaderKey &other) const {
    return std::tie(lights, twoSided, coloured, specular) <
           std::tie(other.lights, other.twoSided, other.coloured, other.specular);
}

std::vector<ShaderKey::LightKind> lightKinds(int count) {
    std::vector<ShaderKey::LightKind> kinds;
    for (int i = 0; i < count; i++) {
        GLfloat position[4], cutoff;
        glGetLightfv(GL_LIGHT0 + i, GL_POSITION, position);
        glGetLightfv(GL_LIGHT0 + i, GL_SPOT_CUTOFF, &cutoff);
        // A w of 0 marks a direction, and a cutoff of 180 means no cone: (0,0,1,0) gives
        // Directional, while (1,2,3,1) with cutoff 45 gives Spot.
        kinds.push_back(position[3] == 0.0f ? ShaderKey::Directional
                        : cutoff == 180.0f  ? ShaderKey::Positional
                                            : ShaderKey::Spot);
    }
    return kinds;
}

namespace {

// The placement and the frame's matrix; the normal turned by the inverse
// transpose of both (the placement's as its cofactors, whose scale the
// normalisation removes, with the sign of its determinant), as
// GL_NORMALIZE has it.
const char *placing = R"(#version 130
in vec4 placeX, placeY, placeZ, placeW;
uniform mat4 toEye;
uniform mat3 normalToEye;
vec4 eye;

)";

const char *mainStart = R"(
void main() {
    mat4 place = mat4(placeX, placeY, placeZ, placeW);
    eye = toEye * (place * gl_Vertex);
    gl_Position = gl_ProjectionMatrix * eye;
    gl_FogFragCoord = abs(eye.z);
    mat3 p = mat3(place);
    mat3 cofactors = mat3(cross(p[1], p[2]), cross(p[2], p[0]), cross(p[0], p[1]));
    float turn = dot(p[0], cofactors[0]) < 0.0 ? -1.0 : 1.0;
    vec3 normal = normalize(normalToEye * (cofactors * gl_Normal) * turn);
)";

// One light's part of the lighting, as the fixed pipeline adds it up.
std::string lightTerm(int i, ShaderKey::LightKind kind, const char *side, const char *diffuse,
                      bool specular) {
    // `side` is "Front" or "Back", giving names such as gl_FrontLightProduct[2].
    std::string light = "gl_LightSource[" + std::to_string(i) + "]";
    std::string product = std::string("gl_") + side + "LightProduct[" + std::to_string(i) + "]";
    std::string text = "    {\n";
    if (kind == ShaderKey::Directional) {
        text += "        vec3 toLight = normalize(" + light + ".position.xyz);\n";
        text += "        vec3 halfway = " + light + ".halfVector.xyz;\n";
        text += "        float attenuation = 1.0;\n";
    } else {
        // The distance is taken before normalising so the attenuation below can use it; the
        // halfway vector assumes a viewer along +z.
        text += "        vec3 toLight = " + light + ".position.xyz - eye.xyz;\n";
        text += "        float distance = length(toLight);\n";
        text += "        toLight = toLight / distance;\n";
        text += "        vec3 halfway = normalize(toLight + vec3(0.0, 0.0, 1.0));\n";
        // Written as c + d(l + d·q): with c=1, l=0, q=0.25 and d=2, this gives 1/(1+2·0.5) = 0.5.
        text += "        float attenuation = 1.0 / (" + light +
                ".constantAttenuation + distance * (" + light + ".linearAttenuation + distance * " +
                light + ".quadraticAttenuation));\n";
        if (kind == ShaderKey::Spot) {
            text += "        float spot = dot(-toLight, normalize(" + light + ".spotDirection));\n";
            // A vertex outside the cone gets no light from this source, though its ambient term is
            // still added and then zeroed by the factor.
            text += "        attenuation *= spot < " + light + ".spotCosCutoff ? 0.0 : pow(spot, " +
                    light + ".spotExponent);\n";
        }
    }
    text += "        float facing = dot(n, toLight);\n";
    text += "        vec4 sum = " + product + ".ambient;\n";
    // Only surfaces facing the light get diffuse and specular terms.
    text += "        if (facing > 0.0) {\n";
    text += std::string("            sum += facing * ") + diffuse + ";\n";
    if (specular) {
        text += "            float shine = max(dot(n, halfway), 0.0);\n";
        text += std::string("            sum += pow(shine, gl_") + side + "Material.shininess) * " +
                product + ".specular;\n";
    }
    text += "        }\n";
    text += "        colour += attenuation * sum;\n";
    text += "    }\n";
    return text;
}

// The lit colour of one side: a function of the normal
std::string sideFunction(const ShaderKey &key, const char *side) {
    // Defines lightFront or lightBack, which the main body calls with the normal, reversed for the
    // back.
    std::string text = std::string("vec4 light") + side + "(vec3 n) {\n";
    text += std::string("    vec4 colour = gl_") + side + "LightModelProduct.sceneColor;\n";
    for (size_t i = 0; i < key.lights.size(); i++) {
        std::string index = std::to_string(i);
        // With vertex colours, the light's diffuse is multiplied by gl_Color in the shader instead
        // of using the precomputed material product.
        std::string diffuse =
            key.coloured ? "(gl_LightSource[" + index + "].diffuse * gl_Color)"
                         : std::string("gl_") + side + "LightProduct[" + index + "].diffuse";
        text += lightTerm((int)i, key.lights[i], side, diffuse.c_str(), key.specular);
    }
    // Only rgb is clamped; alpha comes from the vertex colour or the material's diffuse alpha.
    text += std::string("    return vec4(clamp(colour.rgb, 0.0, 1.0), ") +
            (key.coloured ? "gl_Color.a" : std::string("gl_") + side + "Material.diffuse.a") +
            ");\n}\n";
    return text;
}

GLuint compile(const std::string &source) {
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2000] = "";
        // A longer log is cut to fit the buffer.
        glGetShaderInfoLog(shader, sizeof log, NULL, log);
        Diagnostics::warning("cannot compile the shader of the moving camera's pictures, which are "
                             "drawn exactly instead: %s",
                             log);
        glDeleteShader(shader);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    // Bindings take effect at link time, so they must come before glLinkProgram; fixed locations
    // let the drawer set placement pointers without querying.
    glBindAttribLocation(program, placementAttribute, "placeX");
    glBindAttribLocation(program, placementAttribute + 1, "placeY");
    glBindAttribLocation(program, placementAttribute + 2, "placeZ");
    glBindAttribLocation(program, placementAttribute + 3, "placeW");
    glLinkProgram(program);
    // The attached shader is only flagged for deletion here and is freed together with the
    // program.
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        Diagnostics::warning("cannot link the shader of the moving camera's pictures, which are "
                             "drawn exactly instead");
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace

std::string instancedShaderSource(const ShaderKey &key) {
    // `placing` declares the global `eye` that both the side functions and main use, and the
    // functions must be declared before main calls them.
    std::string text = placing + sideFunction(key, "Front");
    if (key.twoSided)
        text += sideFunction(key, "Back");
    text += mainStart;
    text += "    gl_FrontColor = lightFront(normal);\n";
    if (key.twoSided)
        text += "    gl_BackColor = lightBack(-normal);\n";
    return text + "}\n";
}

GLuint instancedProgram(uint32_t context, const ShaderKey &key) {
    // Programs stay for the life of their context: few keys occur
    static std::map<std::pair<uint32_t, ShaderKey>, GLuint> programs;
    auto known = programs.find({context, key});
    // A cached 0 returns at once. A nonzero name that is no longer a program, as in a new context
    // that reuses the number, is compiled again.
    if (known != programs.end() && (known->second == 0 || glIsProgram(known->second)))
        return known->second;
    GLuint program = compile(instancedShaderSource(key));
    programs[{context, key}] = program;
    return program;
}
