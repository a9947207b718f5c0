// Reads a mesh file with Assimp's importer (no post-processing) and prints
// what it holds as one JSON object: the triangles, line segments and points
// of the scene (a mesh counts at every node that places it), the vertices
// stored, the materials' diffuse colours with opacity, and the bounding box
// of the placed vertices. Exits 1 when the file does not read.
//
// Usage: read_mesh FILE
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <cfloat>
#include <cstdio>

struct Totals {
    unsigned long triangles = 0, lines = 0, points = 0, polygons = 0;
    float min[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, max[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

static void visit(const aiScene *scene, const aiNode *node, const aiMatrix4x4 &parent,
                  Totals &totals) {
    aiMatrix4x4 matrix = parent * node->mTransformation;
    for (unsigned i = 0; i < node->mNumMeshes; i++) {
        const aiMesh *mesh = scene->mMeshes[node->mMeshes[i]];
        for (unsigned f = 0; f < mesh->mNumFaces; f++) {
            unsigned n = mesh->mFaces[f].mNumIndices;
            (n == 3   ? totals.triangles
             : n == 2 ? totals.lines
             : n == 1 ? totals.points
                      : totals.polygons)++;
        }
        for (unsigned v = 0; v < mesh->mNumVertices; v++) {
            aiVector3D p = matrix * mesh->mVertices[v];
            for (int k = 0; k < 3; k++) {
                totals.min[k] = p[k] < totals.min[k] ? p[k] : totals.min[k];
                totals.max[k] = p[k] > totals.max[k] ? p[k] : totals.max[k];
            }
        }
    }
    for (unsigned i = 0; i < node->mNumChildren; i++)
        visit(scene, node->mChildren[i], matrix, totals);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: read_mesh FILE\n");
        return 2;
    }
    Assimp::Importer importer;
    const aiScene *scene = importer.ReadFile(argv[1], 0);
    if (scene == nullptr) {
        fprintf(stderr, "read_mesh: %s\n", importer.GetErrorString());
        return 1;
    }
    Totals totals;
    if (scene->mRootNode != nullptr)
        visit(scene, scene->mRootNode, aiMatrix4x4(), totals);
    unsigned long vertices = 0;
    bool colours = false;
    for (unsigned i = 0; i < scene->mNumMeshes; i++) {
        vertices += scene->mMeshes[i]->mNumVertices;
        colours = colours || scene->mMeshes[i]->HasVertexColors(0);
    }
    printf("{\"triangles\": %lu, \"lines\": %lu, \"points\": %lu, \"polygons\": %lu, "
           "\"vertices\": %lu, \"meshes\": %u, \"vertex_colours\": %s, \"materials\": [",
           totals.triangles, totals.lines, totals.points, totals.polygons, vertices,
           scene->mNumMeshes, colours ? "true" : "false");
    for (unsigned i = 0; i < scene->mNumMaterials; i++) {
        aiColor4D diffuse(0, 0, 0, 1);
        scene->mMaterials[i]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        float opacity = 1;
        scene->mMaterials[i]->Get(AI_MATKEY_OPACITY, opacity);
        printf("%s[%.9g, %.9g, %.9g, %.9g]", i > 0 ? ", " : "", diffuse.r, diffuse.g, diffuse.b,
               opacity);
    }
    printf("], \"min\": [%.9g, %.9g, %.9g], \"max\": [%.9g, %.9g, %.9g]}\n", totals.min[0],
           totals.min[1], totals.min[2], totals.max[0], totals.max[1], totals.max[2]);
    return 0;
}
