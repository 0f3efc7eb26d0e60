// The stand-in MATLAB runtime: MATLAB's array semantics for the functions the
// plug-ins call, and a harness that loads a plug-in and calls it.
#include "mexhost.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mxnumeric.h"

struct mxArray_tag {
    mxClassID cls;
    bool complex;
    // Sparse arrays hold nzmax values (re, im) with their row indices (ir)
    // and n + 1 column starts (jc), as MATLAB's do.
    bool sparse;
    mwSize nzmax;
    mwIndex* ir;
    mwIndex* jc;
    mwSize ndim;
    mwSize* dims;
    void* re; // element storage, column-major; null when empty
    void* im;
    // How many arrays hold re and im, null while this one alone does: like
    // MATLAB, class() shares the elements of the struct it is given rather
    // than copying them. Counted behind a const array too, as MATLAB does.
    mutable size_t* holders;
    // Struct arrays (nfields named fields per element) and cells (one unnamed
    // field per element): fields[element * nfields + field], null when unset.
    int nfields;
    char** names;
    mxArray** fields;
    char* classname; // set on objects made by class() and on string scalars
    // A string scalar's text, as a char row it owns (MATLAB only).
    mxArray* string_text;
    bool owned;     // stored in a struct, cell or object
    bool temporary; // made during the current call
};

struct mexhost_plugin {
#ifdef _WIN32
    HMODULE handle;
#else
    void* handle;
#endif
    void (*entry)(int, mxArray*[], int, const mxArray*[]);
};

namespace {

size_t live = 0;
bool in_call = false;
mexhost_behaviour behaviour = mexhost_matlab;
// Arrays to make before one raises: 0 for none.
size_t fail_countdown = 0;

// What a failed allocation of the host raises out of the plug-in's call, as
// Octave and MATLAB unwind out of a MEX function on an error.
struct Raised {};
std::vector<mxArray*> made_in_call;
std::string output;
std::string error;
// The identifier of the error the last call ended in.
std::string error_id;
// Where mexErrMsgIdAndTxt returns to: the harness's call of the plug-in.
// MATLAB's error leaves the plug-in's frames without running their
// destructors, and so does this jump, so that a plug-in that holds memory
// when it raises shows as a leak here too.
jmp_buf raise_point;
// The warnings of the last call, and the states the harness set by
// identifier (as MATLAB's warning(state, id)).
struct Warning {
    std::string id, message;
};
std::vector<Warning> warnings;
std::vector<std::pair<std::string, std::string>> warning_states;
// A message being formatted, kept outside any frame that a jump leaves.
std::string formatted;

[[noreturn]] void misuse(const char* what)
{
    fprintf(stderr, "mexhost: %s\n", what);
    abort();
}

size_t element_size(mxClassID cls)
{
    return mxnumeric::element_size(cls);
}

bool is_numeric(mxClassID cls)
{
    return mxnumeric::is_numeric(cls);
}

bool octave()
{
    return behaviour == mexhost_octave;
}

bool has_fields(const mxArray* a)
{
    return a && (a->cls == mxSTRUCT_CLASS || a->cls == mxCELL_CLASS);
}

size_t count_of(const mxArray* a)
{
    size_t n = 1;
    for (mwSize i = 0; i < a->ndim; i++)
        n *= a->dims[i];
    return n;
}

char* copy_text(const char* s)
{
    const size_t n = strlen(s) + 1;
    char* c = static_cast<char*>(malloc(n));
    if (!c) misuse("out of memory");
    memcpy(c, s, n);
    return c;
}

// A new array of the given class and dimensions. As in MATLAB, fewer than two
// dimensions are padded and trailing singleton dimensions beyond the second
// are dropped.
mxArray* new_array(mxClassID cls, mwSize ndim, const mwSize* dims, bool complex, bool storage = true)
{
    if (in_call && fail_countdown > 0 && --fail_countdown == 0) throw Raised{};
    const mwSize d[2] = {ndim == 0 ? 0 : dims[0], mwSize(ndim == 0 ? 0 : 1)};
    if (ndim < 2) {
        dims = d;
        ndim = 2;
    }
    while (ndim > 2 && dims[ndim - 1] == 1)
        ndim--;
    size_t n = 1;
    for (mwSize i = 0; i < ndim; i++) {
        if (dims[i] != 0 && n > SIZE_MAX / dims[i]) misuse("array too large");
        n *= dims[i];
    }
    auto* a = static_cast<mxArray*>(calloc(1, sizeof(mxArray)));
    if (!a) misuse("out of memory");
    a->cls = cls;
    a->complex = complex;
    a->ndim = ndim;
    a->dims = static_cast<mwSize*>(malloc(ndim * sizeof(mwSize)));
    if (!a->dims) misuse("out of memory");
    memcpy(a->dims, dims, ndim * sizeof(mwSize));
    const size_t size = element_size(cls);
    if (storage && n > 0 && size > 0) {
        if (n > SIZE_MAX / size) misuse("array too large");
        a->re = calloc(n, size);
        if (complex) a->im = calloc(n, size);
        if (!a->re || (complex && !a->im)) misuse("out of memory");
    }
    live++;
    if (in_call) {
        a->temporary = true;
        made_in_call.push_back(a);
    }
    return a;
}

mxArray* new_matrix(mxClassID cls, mwSize m, mwSize n, bool complex)
{
    const mwSize dims[2] = {m, n};
    return new_array(cls, 2, dims, complex);
}

void set_field_names(mxArray* a, int nfields, const char** names)
{
    const size_t n = count_of(a);
    a->nfields = nfields;
    if (names) {
        a->names = static_cast<char**>(calloc(static_cast<size_t>(nfields) + 1, sizeof(char*)));
        if (!a->names) misuse("out of memory");
        for (int f = 0; f < nfields; f++) {
            if (!names[f]) misuse("null field name");
            for (int g = 0; g < f; g++)
                if (strcmp(names[f], names[g]) == 0) misuse("duplicate field name");
            a->names[f] = copy_text(names[f]);
        }
    }
    if (n > 0 && nfields > 0) {
        a->fields = static_cast<mxArray**>(calloc(n * static_cast<size_t>(nfields), sizeof(mxArray*)));
        if (!a->fields) misuse("out of memory");
    }
}

void destroy_tree(mxArray* a)
{
    if (!a) return;
    if (a->fields) {
        const size_t n = count_of(a) * static_cast<size_t>(a->nfields);
        for (size_t i = 0; i < n; i++)
            destroy_tree(a->fields[i]);
    }
    if (a->names)
        for (int f = 0; f < a->nfields; f++)
            free(a->names[f]);
    free(a->names);
    free(a->fields);
    free(a->dims);
    free(a->ir);
    free(a->jc);
    // The element storage goes with the last array that holds it.
    if (!a->holders || --*a->holders == 0) {
        free(a->re);
        free(a->im);
        free(a->holders);
    }
    free(a->classname);
    destroy_tree(a->string_text);
    free(a);
    live--;
}

// A new tree of arrays like a's. Copied, every element is copied; shared,
// the new arrays hold a's element storage, which is never copied.
mxArray* duplicate(const mxArray* a, bool shared = false)
{
    if (!a) return nullptr;
    mxArray* c = new_array(a->cls, a->ndim, a->dims, a->complex, !shared && !a->sparse);
    size_t n = count_of(a);
    if (a->sparse) {
        // The values of a sparse array are its nzmax stored ones.
        n = a->nzmax;
        c->sparse = true;
        c->nzmax = a->nzmax;
        const size_t columns = count_of(a) / (a->dims[0] ? a->dims[0] : 1);
        c->ir = static_cast<mwIndex*>(calloc(n ? n : 1, sizeof(mwIndex)));
        c->jc = static_cast<mwIndex*>(calloc(columns + 1, sizeof(mwIndex)));
        if (!c->ir || !c->jc) misuse("out of memory");
        memcpy(c->ir, a->ir, n * sizeof(mwIndex));
        memcpy(c->jc, a->jc, (columns + 1) * sizeof(mwIndex));
        if (!shared) {
            c->re = calloc(n ? n : 1, element_size(a->cls));
            if (a->complex) c->im = calloc(n ? n : 1, element_size(a->cls));
            if (!c->re || (a->complex && !c->im)) misuse("out of memory");
        }
    }
    if (shared && (a->re || a->im)) {
        if (!a->holders) {
            a->holders = static_cast<size_t*>(malloc(sizeof(size_t)));
            if (!a->holders) misuse("out of memory");
            *a->holders = 1;
        }
        ++*a->holders;
        c->holders = a->holders;
        c->re = a->re;
        c->im = a->im;
    } else if (!shared) {
        if (a->re) memcpy(c->re, a->re, n * element_size(a->cls));
        if (a->im) memcpy(c->im, a->im, n * element_size(a->cls));
    }
    if (has_fields(a)) {
        set_field_names(c, a->nfields, const_cast<const char**>(a->names));
        for (size_t i = 0; i < n * static_cast<size_t>(a->nfields); i++) {
            c->fields[i] = duplicate(a->fields[i], shared);
            if (c->fields[i]) c->fields[i]->owned = true;
        }
    }
    if (a->classname) c->classname = copy_text(a->classname);
    if (a->string_text) {
        c->string_text = duplicate(a->string_text, shared);
        c->string_text->owned = true;
    }
    return c;
}

int field_number(const mxArray* a, const char* name)
{
    if (!a || a->cls != mxSTRUCT_CLASS || !a->names || !name) return -1;
    for (int f = 0; f < a->nfields; f++)
        if (strcmp(a->names[f], name) == 0) return f;
    return -1;
}

void store(mxArray* s, mwIndex i, int field, mxArray* value)
{
    if (!has_fields(s) || i >= count_of(s) || field < 0 || field >= s->nfields)
        misuse("field store out of range or into a value that has no fields");
    if (value) {
        if (value->owned) misuse("an array stored in two places");
        if (value == s) misuse("an array stored in itself");
        if (in_call && !value->temporary) misuse("a plug-in stored an array it did not make");
        value->owned = true;
    }
    mxArray*& slot = s->fields[i * static_cast<size_t>(s->nfields) + static_cast<size_t>(field)];
    // As in MATLAB, the old value is not released: it is the caller's again.
    if (slot) slot->owned = false;
    slot = value;
}

// MATLAB holds text as 16-bit units and converts at the C boundary in the
// locale's encoding, here UTF-8. A byte that is not part of a valid UTF-8
// sequence is taken as the Latin-1 character of that value.
std::vector<uint16_t> utf16_of(const char* s)
{
    std::vector<uint16_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p;
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0;
        for (int k = 1; ok && k < len; k++)
            ok = (p[k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            c &= 0x7Fu >> len;
            for (int k = 1; k < len; k++)
                c = (c << 6) | (p[k] & 0x3F);
            static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = c >= least[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (!ok) {
            len = 1;
            c = *p;
        }
        if (c >= 0x10000) {
            out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(c));
        }
        p += len;
    }
    return out;
}

// The UTF-8 bytes of the character starting at unit i; how many units it took.
size_t utf8_of(const uint16_t* u, size_t n, size_t i, unsigned char* out, size_t* bytes)
{
    uint32_t c = u[i];
    size_t used = 1;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
        used = 2;
    }
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        *bytes = 1;
    } else if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        *bytes = 2;
    } else if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        *bytes = 3;
    } else {
        out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        *bytes = 4;
    }
    return used;
}

double value_at(const mxArray* a, size_t i)
{
    return mxnumeric::value_at(a->cls, a->re, i);
}

// What a host hands a plug-in for a field never set of an array it was given:
// MATLAB null, Octave an empty double (which the host keeps).
mxArray* unset_field(const mxArray* s)
{
    if (!octave() || !in_call || s->temporary) return nullptr;
    static mxArray* empty = [] {
        const bool was = in_call;
        in_call = false;
        mxArray* e = new_matrix(mxDOUBLE_CLASS, 0, 0, false);
        in_call = was;
        e->owned = true;
        live--;
        return e;
    }();
    return empty;
}

bool is_output(const mxArray* a, mxArray* plhs[], int slots)
{
    for (int k = 0; k < slots; k++)
        if (plhs[k] == a) return true;
    return false;
}

void format_message(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    formatted.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(formatted.data(), formatted.size() + 1, format, again);
    va_end(again);
}

// What the session does with a warning of this identifier: "on", "off" or
// "error".
const std::string& warning_state(const char* id)
{
    static const std::string on = "on";
    for (const auto& s : warning_states)
        if (s.first == id) return s.second;
    return on;
}

// Ends the call in the error `formatted` with identifier `id`. Nothing of
// the runtime's own frames is left with anything to release.
[[noreturn]] void raise_formatted(const char* id)
{
    error_id = id ? id : "";
    error.swap(formatted);
    longjmp(raise_point, 1);
}

// The plug-in's entry, with the point an error returns to: 1 when the call
// ended in one. Only trivial values live in this frame across the jump.
int enter(mexhost_plugin* plugin, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (setjmp(raise_point) != 0) return 1;
    plugin->entry(nlhs, plhs, nrhs, prhs);
    return 0;
}

} // namespace

extern "C" {

int mexPrintf(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        vsnprintf(buf.data(), buf.size(), format, again);
        output.append(buf.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return n;
}

// MATLAB's error: the message, formatted, and the identifier end the call.
void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...)
{
    if (!in_call) misuse("mexErrMsgIdAndTxt outside a call");
    va_list args;
    va_start(args, errormsg);
    format_message(errormsg, args);
    va_end(args);
    raise_formatted(errorid);
}

// MATLAB's warning: recorded with its identifier, dropped when the session
// turned that identifier off, and the call's error when it turned it into
// one.
void mexWarnMsgIdAndTxt(const char* warningid, const char* warningmsg, ...)
{
    if (!in_call) misuse("mexWarnMsgIdAndTxt outside a call");
    va_list args;
    va_start(args, warningmsg);
    format_message(warningmsg, args);
    va_end(args);
    const std::string& state = warning_state(warningid ? warningid : "");
    if (state == "off") return;
    if (state == "error") raise_formatted(warningid);
    warnings.push_back({warningid ? warningid : "", formatted});
}

bool mxIsClass(const mxArray* a, const char* classname)
{
    return a && classname && strcmp(mxGetClassName(a), classname) == 0;
}

// class(s, name) makes an object of class name holding the values of the
// struct s. As in MATLAB the values are shared, not copied: the object has
// arrays of its own, which hold the elements of s's arrays. char(t) of a
// string scalar t gives its text as a char row. Nothing else is known.
int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* name)
{
    if (strcmp(name, "char") == 0 && nrhs == 1 && prhs[0] && prhs[0]->string_text) {
        mxArray* text = duplicate(prhs[0]->string_text);
        if (nlhs >= 1) plhs[0] = text;
        return 0;
    }
    if (strcmp(name, "class") != 0 || nrhs != 2 || !prhs[0] || prhs[0]->cls != mxSTRUCT_CLASS || prhs[0]->classname ||
        !mxIsChar(prhs[1])) {
        output += "mexhost: unsupported mexCallMATLAB call to ";
        output += name;
        output += "\n";
        return 1;
    }
    std::vector<char> cls(mxGetNumberOfElements(prhs[1]) * 3 + 1);
    mxGetString(prhs[1], cls.data(), cls.size());
    mxArray* obj = duplicate(prhs[0], true);
    obj->classname = copy_text(cls.data());
    if (nlhs >= 1) plhs[0] = obj;
    return 0;
}

bool mxIsStruct(const mxArray* a)
{
    return a && a->cls == mxSTRUCT_CLASS;
}

bool mxIsChar(const mxArray* a)
{
    return a && a->cls == mxCHAR_CLASS;
}

bool mxIsCell(const mxArray* a)
{
    return a && a->cls == mxCELL_CLASS;
}

bool mxIsComplex(const mxArray* a)
{
    return a && a->complex;
}

mxClassID mxGetClassID(const mxArray* a)
{
    return !a || a->classname ? mxUNKNOWN_CLASS : a->cls;
}

const char* mxGetClassName(const mxArray* a)
{
    if (!a) return "unknown";
    if (a->classname) return a->classname;
    switch (a->cls) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    default: return "unknown";
    }
}

// MATLAB: whole characters only, as many as fit before the NUL; 0 when all
// fitted. Octave holds a byte per element and copies them all or, when they
// do not fit, nothing; 1 then in both.
int mxGetString(const mxArray* a, char* buf, mwSize buflen)
{
    if (!mxIsChar(a) || buflen == 0) return 1;
    const size_t n = count_of(a);
    const auto* u = static_cast<const uint16_t*>(a->re);
    if (octave()) {
        if (n > buflen - 1) return 1;
        for (size_t i = 0; i < n; i++)
            buf[i] = static_cast<char>(u[i] & 0xFF);
        buf[n] = 0;
        return 0;
    }
    size_t at = 0, i = 0;
    while (i < n) {
        unsigned char bytes[4];
        size_t len;
        const size_t used = utf8_of(u, n, i, bytes, &len);
        if (len > buflen - 1 - at) break;
        memcpy(buf + at, bytes, len);
        at += len;
        i += used;
    }
    buf[at] = 0;
    return i == n ? 0 : 1;
}

// MATLAB converts the locale's bytes to 16-bit units; Octave keeps the bytes,
// one per element.
mxArray* mxCreateString(const char* s)
{
    std::vector<uint16_t> u;
    if (octave()) {
        for (const char* p = s; *p; p++)
            u.push_back(static_cast<unsigned char>(*p));
    } else {
        u = utf16_of(s);
    }
    mxArray* a = new_matrix(mxCHAR_CLASS, 1, u.size(), false);
    if (!u.empty()) memcpy(a->re, u.data(), u.size() * 2);
    return a;
}

mxArray* mxCreateDoubleScalar(double x)
{
    mxArray* a = new_matrix(mxDOUBLE_CLASS, 1, 1, false);
    memcpy(a->re, &x, sizeof x);
    return a;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag)
{
    return new_matrix(mxDOUBLE_CLASS, m, n, flag == mxCOMPLEX);
}

mxArray* mxCreateLogicalScalar(bool value)
{
    mxArray* a = new_matrix(mxLOGICAL_CLASS, 1, 1, false);
    *static_cast<bool*>(a->re) = value;
    return a;
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classid, mxComplexity flag)
{
    if (!is_numeric(classid)) misuse("numeric array of a class that is not numeric");
    return new_matrix(classid, m, n, flag == mxCOMPLEX);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity flag)
{
    if (!is_numeric(classid)) misuse("numeric array of a class that is not numeric");
    return new_array(classid, ndim, dims, flag == mxCOMPLEX);
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames)
{
    if (nfields < 0) misuse("negative field count");
    mxArray* a = new_matrix(mxSTRUCT_CLASS, m, n, false);
    set_field_names(a, nfields, fieldnames);
    return a;
}

mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims)
{
    return new_array(mxCHAR_CLASS, ndim, dims, false);
}

mxArray* mxCreateCellMatrix(mwSize m, mwSize n)
{
    mxArray* a = new_matrix(mxCELL_CLASS, m, n, false);
    set_field_names(a, 1, nullptr);
    return a;
}

// The storage of an empty array: MATLAB null, Octave a pointer that holds
// nothing.
void* storage_of(const mxArray* a)
{
    static double nothing;
    if (!a) return nullptr;
    return !a->re && octave() && element_size(a->cls) > 0 ? &nothing : a->re;
}

double* mxGetPr(const mxArray* a)
{
    return static_cast<double*>(storage_of(a));
}

void* mxGetData(const mxArray* a)
{
    return storage_of(a);
}

void* mxGetImagData(const mxArray* a)
{
    return a ? a->im : nullptr;
}

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag)
{
    if (nzmax == 0) nzmax = 1;
    mxArray* a = new_array(mxDOUBLE_CLASS, 2, std::vector<mwSize>{m, n}.data(), flag == mxCOMPLEX, false);
    a->sparse = true;
    a->nzmax = nzmax;
    a->re = calloc(nzmax, sizeof(double));
    if (flag == mxCOMPLEX) a->im = calloc(nzmax, sizeof(double));
    a->ir = static_cast<mwIndex*>(calloc(nzmax, sizeof(mwIndex)));
    a->jc = static_cast<mwIndex*>(calloc(n + 1, sizeof(mwIndex)));
    if (!a->re || (flag == mxCOMPLEX && !a->im) || !a->ir || !a->jc) misuse("out of memory");
    return a;
}

bool mxIsSparse(const mxArray* a)
{
    return a && a->sparse;
}

mwIndex* mxGetIr(const mxArray* a)
{
    return a ? a->ir : nullptr;
}

mwIndex* mxGetJc(const mxArray* a)
{
    return a ? a->jc : nullptr;
}

mwSize mxGetNzmax(const mxArray* a)
{
    return a ? a->nzmax : 0;
}

void mxSetFieldByNumber(mxArray* s, mwIndex i, int field, mxArray* value)
{
    if (!mxIsStruct(s)) misuse("mxSetFieldByNumber on a value that is not a struct");
    store(s, i, field, value);
}

void mxSetField(mxArray* s, mwIndex i, const char* name, mxArray* value)
{
    const int f = field_number(s, name);
    if (f < 0) misuse("mxSetField on a field that does not exist");
    store(s, i, f, value);
}

int mxAddField(mxArray* s, const char* name)
{
    if (!mxIsStruct(s) || !name || field_number(s, name) >= 0) return -1;
    const size_t n = count_of(s);
    const int nf = s->nfields;
    char** names = static_cast<char**>(realloc(s->names, (static_cast<size_t>(nf) + 2) * sizeof(char*)));
    if (!names) misuse("out of memory");
    s->names = names;
    names[nf] = copy_text(name);
    if (n > 0) {
        auto** fields = static_cast<mxArray**>(calloc(n * (static_cast<size_t>(nf) + 1), sizeof(mxArray*)));
        if (!fields) misuse("out of memory");
        for (size_t e = 0; e < n; e++)
            for (int f = 0; f < nf; f++)
                fields[e * (static_cast<size_t>(nf) + 1) + static_cast<size_t>(f)] =
                    s->fields[e * static_cast<size_t>(nf) + static_cast<size_t>(f)];
        free(s->fields);
        s->fields = fields;
    }
    s->nfields = nf + 1;
    return nf;
}

mxArray* mxGetField(const mxArray* s, mwIndex i, const char* name)
{
    const int f = field_number(s, name);
    return f < 0 ? nullptr : mxGetFieldByNumber(s, i, f);
}

// Past the last element MATLAB gives null; Octave reads whatever lies there.
mxArray* mxGetFieldByNumber(const mxArray* s, mwIndex i, int field)
{
    if (!has_fields(s) || field < 0 || field >= s->nfields) return nullptr;
    if (i >= count_of(s)) {
        if (octave()) misuse("field of an element past the end: Octave reads outside the array");
        return nullptr;
    }
    mxArray* v = s->fields[i * static_cast<size_t>(s->nfields) + static_cast<size_t>(field)];
    return v ? v : unset_field(s);
}

int mxGetNumberOfFields(const mxArray* a)
{
    return mxIsStruct(a) ? a->nfields : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* a, int field)
{
    return mxIsStruct(a) && field >= 0 && field < a->nfields ? a->names[field] : nullptr;
}

int mxGetFieldNumber(const mxArray* a, const char* name)
{
    return field_number(a, name);
}

size_t mxGetNumberOfElements(const mxArray* a)
{
    return a ? count_of(a) : 0;
}

mwSize mxGetNumberOfDimensions(const mxArray* a)
{
    return a ? a->ndim : 0;
}

const mwSize* mxGetDimensions(const mxArray* a)
{
    return a ? a->dims : nullptr;
}

// Of an empty array MATLAB gives 0; Octave reads past its storage.
double mxGetScalar(const mxArray* a)
{
    if (a && count_of(a) == 0 && octave()) misuse("mxGetScalar of an empty array: Octave reads outside the array");
    return a && a->re && count_of(a) > 0 ? value_at(a, 0) : 0;
}

size_t mxGetM(const mxArray* a)
{
    return a ? a->dims[0] : 0;
}

size_t mxGetN(const mxArray* a)
{
    return a && a->dims[0] ? count_of(a) / a->dims[0] : 0;
}

mxArray* mxDuplicateArray(const mxArray* a)
{
    return duplicate(a);
}

void mxDestroyArray(mxArray* a)
{
    if (!a) return;
    if (a->owned) misuse("mxDestroyArray on an array stored in a struct");
    if (in_call) misuse("mxDestroyArray during a call");
    destroy_tree(a);
}

// Loading a plug-in is the one thing that differs between the platforms.
#ifdef _WIN32
namespace {
void set_error_from_system(const char* what, const char* path)
{
    char text[256] = "";
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    error = std::string(what) + path + ": error " + std::to_string(code) + " " + text;
}

// Windows refuses a DLL that imports a name its DLLs do not export; Wine
// loads it, with a stub in its place that fails when called. So the runtime
// looks at what a plug-in imports from MATLAB's DLLs itself, as Windows does:
// the first such name missing ("name from dll"), or empty.
std::string missing_import(HMODULE module)
{
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return "";
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; d++) {
        const char* dll = reinterpret_cast<const char*>(base + d->Name);
        HMODULE from = GetModuleHandleA(dll);
        // The names stay in the lookup table; the address table is bound.
        if ((_stricmp(dll, "libmx.dll") != 0 && _stricmp(dll, "libmex.dll") != 0) || !from || !d->OriginalFirstThunk)
            continue;
        for (auto* t = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk); t->u1.AddressOfData;
             t++) {
            if (IMAGE_SNAP_BY_ORDINAL(t->u1.Ordinal)) continue;
            const auto* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + t->u1.AddressOfData)->Name;
            if (!GetProcAddress(from, reinterpret_cast<const char*>(name)))
                return std::string(reinterpret_cast<const char*>(name)) + " from " + dll;
        }
    }
    return "";
}
} // namespace

mexhost_plugin* mexhost_load(const char* path)
{
    error.clear();
    HMODULE handle = LoadLibraryA(path);
    if (!handle) {
        set_error_from_system("cannot load ", path);
        return nullptr;
    }
    const std::string missing = missing_import(handle);
    if (!missing.empty()) {
        error = std::string("cannot load ") + path + ": it imports " + missing + ", which does not export it";
        FreeLibrary(handle);
        return nullptr;
    }
    FARPROC entry = GetProcAddress(handle, "mexFunction");
    if (!entry) {
        set_error_from_system("no mexFunction in ", path);
        FreeLibrary(handle);
        return nullptr;
    }
    auto* p = static_cast<mexhost_plugin*>(malloc(sizeof(mexhost_plugin)));
    if (!p) misuse("out of memory");
    p->handle = handle;
    p->entry = reinterpret_cast<void (*)(int, mxArray*[], int, const mxArray*[])>(reinterpret_cast<void*>(entry));
    return p;
}

void mexhost_unload(mexhost_plugin* plugin)
{
    if (!plugin) return;
    FreeLibrary(plugin->handle);
    free(plugin);
}
#else
namespace {
// GNU Octave binds the plain names of the versioned functions, MATLAB only
// the versioned ones. The runtime exports those alone, so that a plug-in
// binding a plain one fails to load as it may in MATLAB; acting as Octave, it
// loads the plain names from a library beside its own, for the rest of the
// process. False, with the reason in `error`, when they cannot be had.
bool have_plain_names()
{
    static void* names = nullptr;
    if (names) return true;
    Dl_info self;
    if (!dladdr(reinterpret_cast<void*>(&mexhost_load), &self) || !self.dli_fname) {
        error = "cannot find the runtime's own library";
        return false;
    }
    std::string path = self.dli_fname;
    path = path.substr(0, path.find_last_of('/') + 1) + MEXHOST_PLAIN_NAMES;
    names = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!names) error = dlerror();
    return names != nullptr;
}
} // namespace

mexhost_plugin* mexhost_load(const char* path)
{
    error.clear();
    if (octave() && !have_plain_names()) return nullptr;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = dlerror();
        return nullptr;
    }
    void* entry = dlsym(handle, "mexFunction");
    if (!entry) {
        error = "no mexFunction in ";
        error += path;
        dlclose(handle);
        return nullptr;
    }
    auto* p = static_cast<mexhost_plugin*>(malloc(sizeof(mexhost_plugin)));
    if (!p) misuse("out of memory");
    p->handle = handle;
    p->entry = reinterpret_cast<void (*)(int, mxArray*[], int, const mxArray*[])>(entry);
    return p;
}

void mexhost_unload(mexhost_plugin* plugin)
{
    if (!plugin) return;
    dlclose(plugin->handle);
    free(plugin);
}
#endif

const char* mexhost_error(void)
{
    return error.c_str();
}

const char* mexhost_error_id(void)
{
    return error_id.c_str();
}

size_t mexhost_warning_count(void)
{
    return warnings.size();
}

const char* mexhost_warning_id(size_t i)
{
    return i < warnings.size() ? warnings[i].id.c_str() : nullptr;
}

const char* mexhost_warning_message(size_t i)
{
    return i < warnings.size() ? warnings[i].message.c_str() : nullptr;
}

void mexhost_set_warning(const char* id, const char* state)
{
    if (!id || !state || (strcmp(state, "on") != 0 && strcmp(state, "off") != 0 && strcmp(state, "error") != 0))
        misuse("a warning state other than on, off and error");
    for (auto& s : warning_states)
        if (s.first == id) {
            s.second = state;
            return;
        }
    warning_states.emplace_back(id, state);
}

mxArray* mexhost_create_string_scalar(const char* s)
{
    if (octave()) misuse("a string scalar: GNU Octave has no strings");
    const mwSize one[2] = {1, 1};
    mxArray* a = new_array(mxUNKNOWN_CLASS, 2, one, false, false);
    a->classname = copy_text("string");
    a->string_text = mxCreateString(s);
    a->string_text->owned = true;
    return a;
}

int mexhost_call(mexhost_plugin* plugin, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const int slots = nlhs > 1 ? nlhs : 1;
    for (int k = 0; k < slots; k++)
        plhs[k] = nullptr;
    output.clear();
    error.clear();
    error_id.clear();
    warnings.clear();
    in_call = true;
    made_in_call.clear();
    bool raised = false;
    try {
        raised = enter(plugin, nlhs, plhs, nrhs, prhs) != 0;
    } catch (const Raised&) {
        raised = true;
        error = "out of memory";
        error_id = "MATLAB:nomem";
    }
    // As the hosts do: the outputs of a call that ended in an error are
    // dropped with everything else it made, and the error is the call's.
    if (raised)
        for (int k = 0; k < slots; k++)
            plhs[k] = nullptr;
    in_call = false;

    for (int k = 0; k < slots; k++) {
        if (!plhs[k]) continue;
        if (plhs[k]->owned) misuse("an output that is also stored in a struct");
        // An input handed back: MATLAB returns a copy of it.
        if (!plhs[k]->temporary) plhs[k] = duplicate(plhs[k]);
    }
    // Everything made in the call and neither returned nor stored in what is
    // returned is released now. Roots are collected before any is freed.
    std::vector<mxArray*> roots;
    for (mxArray* a : made_in_call)
        if (!a->owned && !is_output(a, plhs, slots)) roots.push_back(a);
    for (mxArray* a : made_in_call)
        a->temporary = false;
    made_in_call.clear();
    for (mxArray* a : roots)
        destroy_tree(a);
    return raised ? 1 : 0;
}

void mexhost_act_as(mexhost_behaviour b)
{
    behaviour = b;
}

mexhost_behaviour mexhost_acting_as(void)
{
    return behaviour;
}

void mexhost_fail_allocation(size_t k)
{
    fail_countdown = k;
}

const char* mexhost_output(void)
{
    return output.c_str();
}

size_t mexhost_live_arrays(void)
{
    return live;
}

} // extern "C"
