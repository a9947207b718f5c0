#include "export/InventorStreamWriter.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoGroup.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

static const size_t bufferLimit = 1 << 20;

InventorStreamWriter::InventorStreamWriter(FILE *file) : file(file) {
    buffer = "#Inventor V2.1 ascii\n\n";
}

static void *grow(void *buffer, size_t size) {
    return realloc(buffer, size);
}

std::string InventorStreamWriter::textOf(SoNode *node) {
    SoOutput out;
    out.setBuffer(malloc(4096), 4096, grow);
    out.setFloatPrecision(8); // significant digits: the most the toolkit writes
    SoWriteAction writer(&out);
    writer.apply(node);
    void *data;
    size_t size;
    out.getBuffer(data, size);
    std::string text(static_cast<char *>(data), size);
    free(data);
    std::string::size_type body = text.find("\n\n"); // after the header
    return body == std::string::npos ? text : text.substr(body + 2);
}

// The toolkit indents by four spaces a level, two levels making a tab, and
// no deeper than 20 tabs: a deep recursion's file would otherwise grow with
// the square of its depth
void InventorStreamWriter::indent(int level) {
    level = std::min(level, 40);
    buffer.append(level / 2, '\t');
    if (level % 2 != 0)
        buffer.append("    ");
}

// The text with the names the toolkit made unique ("+k", "Name+k") given
// numbers from the writer's count
std::string InventorStreamWriter::renumbered(const std::string &text) {
    if (text.find('+') == std::string::npos)
        return text;
    std::unordered_map<std::string, std::string> names;
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        bool def = text.compare(i, 4, "DEF ") == 0, use = text.compare(i, 4, "USE ") == 0;
        if (!(def || use) || (i > 0 && !isspace((unsigned char)text[i - 1]))) {
            result += text[i++];
            continue;
        }
        size_t end = i + 4;
        while (end < text.size() && !isspace((unsigned char)text[end]))
            end++;
        std::string name = text.substr(i + 4, end - i - 4);
        std::string::size_type plus = name.rfind('+');
        if (plus != std::string::npos) {
            if (def)
                names[name] = name.substr(0, plus + 1) + std::to_string(nextName++);
            if (names.count(name))
                name = names[name];
        }
        result += text.substr(i, 4) + name;
        i = end;
    }
    return result;
}

void InventorStreamWriter::writeText(const std::string &text, int at) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        int depth = 0;
        size_t c = start;
        for (; c < end; c++) {
            if (text[c] == '\t')
                depth += 2;
            else if (text.compare(c, 4, "    ") == 0)
                depth++, c += 3;
            else
                break;
        }
        indent(at + depth);
        buffer.append(text, c, end - c);
        buffer += '\n';
        start = end + 1;
    }
}

void InventorStreamWriter::flushWhenFull() {
    if (buffer.size() < bufferLimit)
        return;
    if (ok)
        ok = fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    buffer.clear(); // after a failure, dropped: the file is not kept
}

void InventorStreamWriter::beginGroup(SoGroup *group, SoNode *original) {
    auto known = headers.find(original);
    if (known == headers.end()) {
        // The group's text without children: its header and fields, closed
        std::string text = textOf(group);
        std::string::size_type close = text.rfind('}');
        known = headers.emplace(original, text.substr(0, close)).first;
    }
    writeText(known->second, level);
    level++;
    flushWhenFull();
}

void InventorStreamWriter::endGroup() {
    level--;
    indent(level);
    buffer += "}\n";
    flushWhenFull();
}

void InventorStreamWriter::placeNode(SoNode *node, bool shared) {
    if (shared) {
        auto known = placed.find(node);
        if (known != placed.end()) {
            indent(level);
            buffer += "USE " + known->second + "\n";
            flushWhenFull();
            return;
        }
    }
    std::string text = renumbered(textOf(node));
    if (shared) {
        // Defined under a name of its own for its later places: its name (the
        // node's name when read back) and a number
        std::string name = "+" + std::to_string(nextName++);
        if (text.compare(0, 4, "DEF ") == 0) {
            std::string::size_type end = text.find(' ', 4);
            std::string own = text.substr(4, end - 4);
            if (own.find('+') == std::string::npos)
                name = own + name;
            text.erase(0, end + 1);
        }
        text = "DEF " + name + " " + text;
        placed[node] = name;
    }
    writeText(text, level);
    flushWhenFull();
}

bool InventorStreamWriter::finish() {
    if (ok && !buffer.empty())
        ok = fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
    buffer.clear();
    return ok;
}
