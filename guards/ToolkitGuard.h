#ifndef TESSVANE_TOOLKIT_GUARD_H
#define TESSVANE_TOOLKIT_GUARD_H

// One toolkit function that the program defines itself, to check what the
// toolkit would use unchecked (see README.md in this folder for every guard).
//
// How the replacements bind: a link exports a program's definitions of
// functions that a shared library it links also uses, so the dynamic linker
// binds the toolkit's own calls (through its procedure linkage table and its
// virtual tables) to the definitions in this folder. Most replacements check
// or correct the values and forward to the library's own definition, which
// their guard finds with dlsym(RTLD_NEXT); a few replace a faulty algorithm
// whole and call nothing of the library's.
//
// A replacement is declared next to its definition with the function's name
// as the linker knows it:
//
//   static const ToolkitGuard readIntegerGuard("_ZN7SoInput11readIntegerERi");
//   SbBool SoInput::readInteger(int32_t &l) {
//       static auto *toolkit = readIntegerGuard.original<SbBool(SoInput *, int32_t &)>();
//       ...
//   }
//
// Every guard enters itself into one list while the program starts, so
// allInForce() checks all of them; the library holding them is linked whole.
class ToolkitGuard {
public:
    explicit ToolkitGuard(const char *linkerName);

    // The library's own definition of the replaced function; ends the
    // process when there is none (nothing can work without it)
    template <class Function> Function *original() const {
        return reinterpret_cast<Function *>(originalAddress());
    }

    // True when every replacement is the definition the toolkit's calls reach
    static bool allInForce();

private:
    void *originalAddress() const;
    bool inForce() const;

    const char *name;
    const ToolkitGuard *next;
    // Zero-initialised before any constructor runs, so guards in any file
    // may enter themselves in any order.
    static const ToolkitGuard *first;
};

#endif
