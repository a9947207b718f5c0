// Guards for reading that took time growing with the square of what a scene
// file holds, so that a long or crowded file reads in time growing with its
// size:
// - SoInput::read(SbString &) reads a string (quoted text, a file name, an
//   expression) 255 characters at a time and appends each part to the
//   string, which copies the whole string anew every time: 4 MB of text took
//   6 s, 10 MB some 40 s. The replacement reads the same characters in the
//   same parts into a buffer that grows by doubling.
// - SoBase::setName, which names every DEF'd node, checks the name's
//   characters against its length measured anew for every character: a
//   name of 800,000 characters took 7 s, one of 10 MB hours. The replacement
//   measures it once and names the node as the toolkit would.
// - SoBase::readReference, which reads the name after USE, looks for a '.'
//   in it against its length measured anew for every character: a USE of a
//   name of a million characters took 12 s. The replacement measures once.
// - SbDict, the toolkit's hash table (the nodes of each name, the names a
//   file defines, ...), has a fixed 251 buckets, so every look-up walks a
//   chain of a 251st of its entries: 100,000 DEF names took 7 s, 500,000
//   some 3 minutes. The replacement of SbDict::enter makes the table four
//   times larger whenever a new entry finds a long chain in its bucket; the
//   toolkit's other functions of the class read the larger table as they
//   read the first one, and a table that never grows is left as it was.
// - The table of every name (SbName) has 1999 buckets, with the same
//   effect once there are hundreds of thousands of names. Its replacement
//   of SbNameEntry::insert grows in the same way.

#include "guards/ToolkitGuard.h"

#include <Inventor/SbDict.h>
#include <Inventor/SbString.h>
#include <Inventor/SoInput.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/misc/SoBase.h>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

const ToolkitGuard readStringGuard("_ZN7SoInput4readER8SbString");
const ToolkitGuard setNameGuard("_ZN6SoBase7setNameERK6SbName");
const ToolkitGuard readReferenceGuard("_ZN6SoBase13readReferenceEP7SoInputRPS_");
const ToolkitGuard enterGuard("_ZN6SbDict5enterEmPv");
const ToolkitGuard insertNameGuard("_ZN11SbNameEntry6insertEPKc");

// A chain this long in the bucket of a new entry makes the table grow
const int longChain = 8;
// Four times larger, and odd, so that aligned addresses (the usual keys)
// spread over all buckets
int grownSize(int size) {
    return size * 4 + 1;
}
// No table grows beyond this many buckets (32 MB of them)
const int largestTable = 1 << 22;

} // namespace

SbBool SoInput::read(SbString &s) {
    typedef SbBool Function(SoInput *, SbString &);
    static Function *toolkit = readStringGuard.original<Function>();
    if (!skipWhiteSpace())
        return FALSE;
    if (curFile->binary) // read whole from a length
        return toolkit(this, s);
    s.makeEmpty();
    char c = '\0';
    if (!get(c))
        return FALSE;
    SbBool quoted = c == '"';
    if (!quoted)
        putBack(c);
    // The toolkit's reading, part by part: a part ends where a NUL byte
    // stands in it, as far as the string is concerned.
    std::string text;
    char part[256];
    int left;
    do {
        char *end = part;
        for (left = sizeof(part) - 1; left > 0; end++, left--) {
            if (!get(*end))
                break;
            if (quoted) {
                if (*end == '"')
                    break;
                if (*end == '\\') { // an escaped quote
                    if (get(c) && c == '"')
                        *end = '"';
                    else
                        putBack(c);
                }
                if (*end == '\n')
                    curFile->lineNum++;
            } else if (isspace(static_cast<unsigned char>(*end))) {
                putBack(*end);
                break;
            }
        }
        *end = '\0';
        text.append(part, strlen(part));
    } while (left == 0);
    s = text.c_str();
    return TRUE;
}

void SoBase::setName(const SbName &newName) {
    SbName oldName = getName();
    if (oldName.getLength() != 0)
        removeName(this, oldName.getString());
    const char *name = newName.getString();
    size_t length = strlen(name);
    if (length == 0) // unnamed
        return;
    bool good = SbName::isBaseNameStartChar(name[0]);
    for (size_t i = 1; good && i < length; i++)
        good = SbName::isBaseNameChar(name[i]);
    if (good) {
        addName(this, name);
        return;
    }
    // As the toolkit mends a name: every character that may not stand in
    // one becomes '_', and a name that may not begin as it does is preceded
    // by one.
    std::string mended = SbName::isBaseNameStartChar(name[0]) ? "" : "_";
    for (size_t i = 0; i < length; i++)
        mended += SbName::isBaseNameChar(name[i]) ? name[i] : '_';
    addName(this, SbName(mended.c_str()).getString());
}

SbBool SoBase::readReference(SoInput *in, SoBase *&base) {
    SbName name;
    if (!in->read(name, FALSE)) {
        SoReadError::post(in, "Premature end of file after USE");
        return FALSE;
    }
    // In the ASCII format the name may run into the field of a connection
    // ("USE Engine.output"): the field goes back to the input.
    const char *text = name.getString();
    const char *dot = in->isBinary() ? NULL : strchr(text, '.');
    if (dot != NULL) {
        in->putBack(dot);
        name = SbString(text, 0, static_cast<int>(dot - text) - 1);
    }
    base = in->findReference(name);
    if (base == NULL) {
        SoReadError::post(in, "Unknown reference \"%s\"", name.getString());
        return FALSE;
    }
    return TRUE;
}

SbBool SbDict::enter(unsigned long key, void *value) {
    SbDictEntry **entry = &buckets[key % tableSize];
    int chain = 0;
    for (; *entry != NULL; entry = &(*entry)->next, chain++) {
        if ((*entry)->key == key) {
            (*entry)->value = value;
            return FALSE;
        }
    }
    if (chain >= longChain && grownSize(tableSize) <= largestTable) {
        // Every entry moves to its bucket in the larger table, keeping the
        // order of the entries of each bucket
        int size = grownSize(tableSize);
        SbDictEntry **grown = new SbDictEntry *[size]();
        std::vector<SbDictEntry **> ends(size);
        for (int i = 0; i < size; i++)
            ends[i] = &grown[i];
        for (int i = 0; i < tableSize; i++) {
            for (SbDictEntry *moving = buckets[i]; moving != NULL;) {
                SbDictEntry *next = moving->next;
                SbDictEntry **&end = ends[moving->key % size];
                *end = moving;
                moving->next = NULL;
                end = &moving->next;
                moving = next;
            }
        }
        delete[] buckets;
        buckets = grown;
        tableSize = size;
        entry = ends[key % size];
    }
    *entry = new SbDictEntry(key, value);
    (*entry)->next = NULL;
    return TRUE;
}

const SbNameEntry *SbNameEntry::insert(const char *s) {
    if (nameTableSize == 0)
        initClass();
    uint32_t hash = SbString::hash(s);
    SbNameEntry **bucket = &nameTable[hash % nameTableSize];
    int chain = 0;
    for (SbNameEntry *entry = *bucket; entry != NULL; entry = entry->next, chain++)
        if (entry->hashValue == hash && entry->isEqual(s))
            return entry;
    if (chain >= longChain && grownSize(nameTableSize) <= largestTable) {
        int size = grownSize(nameTableSize);
        SbNameEntry **grown = new SbNameEntry *[size]();
        for (int i = 0; i < nameTableSize; i++) {
            for (SbNameEntry *moving = nameTable[i]; moving != NULL;) {
                SbNameEntry *next = moving->next;
                moving->next = grown[moving->hashValue % size];
                grown[moving->hashValue % size] = moving;
                moving = next;
            }
        }
        delete[] nameTable;
        nameTable = grown;
        nameTableSize = size;
        bucket = &nameTable[hash % size];
    }
    // A name's text lives as long as the program, as the toolkit's does.
    *bucket = new SbNameEntry(strdup(s), hash, *bucket);
    return *bucket;
}
