// The host program: convert, list and dll.
#include "platform/host/host.h"

#include "platform/dos/dos.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

extern char** environ;

// One line per format; a new format adds its line. The last two fields
// default to the reader's answer and the graphics family.
const HostFormatRow hostFormatTable[] = {
    // module, short name, format name, extensions, reader, writer[, writer's format name, family]
    {504, "png", "Portable Network Graphics (PNG)", ".png", "png-reader", "png-writer"},
    {506, "paint", "Windows BMP", ".msp", "paint-reader", "paint-writer"},
    {508, "macpaint", "MacPaint", ".mac,.pntg", "macpaint-reader", "macpaint-writer"},
    {0, "dxf", "DXF", ".dxf", "dxf-reader", "dxf-writer"},  // the DXF filters have no module number
    {0, "iges", "IGES", ".igs,.iges", "iges-reader", "iges-writer"},  // nor have the IGES filters
    {602, "pict", "Macintosh PICT I, II (QuickDraw)", ".pict,.pct", "pict-reader", "pict-writer", "Macintosh PICT"},
    {524, "xpm", "XWindows bitmap conversion (XPM)", ".xpm", "xpm-reader", "xpm-writer", "XWindows bitmap (XPM)"},
    {616, "xif", "XIF Graphics", ".xif", "xif-reader", "xif-writer", "XIF Graphics Converter"},
    {601, "lotuspic", "Lotus 123 graphic files (PIC)", ".pic", "lotuspic-reader", "lotuspic-writer"},
    {617, "wizidraw", "WiziDraw Graphics format (DRW)", ".drw", "wizidraw-reader", "wizidraw-writer"},
    // No module number names the Micrografx writer; .drw names WiziDraw first.
    {0, "micrografx", "Micrografx", ".drw", nullptr, "drw-writer"},
    {618, "freelance", "Lotus Freelance graphic files (PRE)", ".pre", "freelance-reader", nullptr},
    // .rgip is the extension other RGIP producers give their metafiles.
    {101, "rgip", "Uniplex RGIP", ".rgip", "rgip-reader", "rgip-writer", "UNIPLEX RGIP GRAPHICS CONVERTER"},
    {604, "hpgl", "HP Graphics Language (HPGL)", ".hpgl,.hpg,.hp,.plt", "hpgl-reader", "hpgl-writer", "HPGL"},
    // The text reader has no module query: its name is a plain one.
    {0, "text", "Plain text", ".txt", "text-reader", nullptr, nullptr, HostFamily::Document},
    {0, "macwritepro", "MacWrite PRO", ".mwp", nullptr, "macwritepro-writer", nullptr, HostFamily::Document},
    {0, "macwrite2", "MacWrite II", ".mw2", nullptr, "macwrite2-writer", nullptr, HostFamily::Document},
    {0, "macwrite", "MacWrite 4.5, 4.6, 5.0", ".mcw", nullptr, "macwrite-writer", nullptr, HostFamily::Document},
    {0, "writenow", "Write Now 3.0", ".wn", nullptr, "writenow-writer", nullptr, HostFamily::Document},
    {0, "volkswriter", "Volkswriter 3, 4 & Total Word", "", nullptr, "volkswriter-writer", nullptr,
     HostFamily::Document},
    // No extension names the Uniplex format: --to chooses it.
    {0, "uniplex", "Uniplex-II Plus Word Processor", "", nullptr, "uniplex-writer", nullptr, HostFamily::Document},
    {0, "ceowrite", "CEOwrite", "", nullptr, "ceowrite-writer", nullptr, HostFamily::Document},
    {0, "wpmac", "Word Perfect Mac 1.x", ".wpm", nullptr, "wpmac-writer", nullptr, HostFamily::Document},
    {517, "icon", "Windows Icon Resource", ".ico", "icon-reader", nullptr},
    {515, "clipboard", "Windows Clipboard", ".clp", "clipboard-reader", nullptr},
    {520, "cdr", "CorelDraw Thumbnail preview", ".cdr", "cdr-preview-reader", nullptr},
    // Chosen with --to only: the two formats have no extension of their own.
    {0, "wpmerge", "WordPerfect 5.1 merge data", "", nullptr, "wpmerge-writer", nullptr, HostFamily::Document},
    {0, "gerbildb", "GERBILDB", "", nullptr, "gerbildb-writer", nullptr, HostFamily::Document},
    {0, "wita", "WITA 2.00", "", nullptr, "wita-writer", nullptr, HostFamily::Document},
    {502, "tiff", "Tag Image File Format (TIFF)", ".tif,.tiff", "tiff-reader", nullptr},
    // Office Power has no extension of its own: --to officepower chooses it.
    {0, "officepower", "ICL Office Power 6.0, 7.0", "", nullptr, "officepower-writer", nullptr, HostFamily::Document},
    {0, "wiziword", "WiziWord", "", nullptr, "wiziword-writer", nullptr, HostFamily::Document},
    // Chosen with --to only: the writer names no extension.
    {0, "def", "Document Exchange Format - DEF converter", "", nullptr, "def-writer", nullptr, HostFamily::Document},
    {0, "rdx", "RDX", ".rdx", nullptr, "rdx-writer", nullptr, HostFamily::Both},
};
const size_t HOST_FORMAT_ROWS = std::size(hostFormatTable);

int hostError(const char* format, const char* text) {
    std::fprintf(stderr, "quorvex: ");
    std::fprintf(stderr, format, text);
    std::fprintf(stderr, "\n");
    return HOST_USAGE_ERROR;
}

namespace {

constexpr const char* USAGE =
    "usage: quorvex convert [--from FORMAT] [--to FORMAT] IN OUT [OPTION...]\n"
    "         converts IN into OUT: the reader of IN's format, then the writer of OUT's, each given the OPTIONs\n"
    "       quorvex list [--families]\n"
    "         names each filter with its module, format and extensions (and its family)\n"
    "       quorvex dll LIB EXPORT|info|descriptor ...\n"
    "         loads a filter library and drives its exports\n"
    "       quorvex --help | -h\n"
    "         prints this text\n"
    "The formats come from the file names' extensions, or FORMAT names them by short name or module;\n"
    "quorvex list shows which exist.\n";
// The filters keep at most this much of an intermediate file's name.
constexpr size_t INTERMEDIATE_NAME_MAX = 255;

bool equalNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int usageError() {
    std::fputs("quorvex: ", stderr);
    std::fputs(USAGE, stderr);
    return HOST_USAGE_ERROR;
}

// True when the row answers to the name: its short name (any case) or its module.
bool rowHasName(const HostFormatRow& row, const char* name, bool number) {
    if (number) return row.module != 0 && std::strtoul(name, nullptr, 10) == row.module;
    return std::strlen(name) == std::strlen(row.shortName) && equalNoCase(name, row.shortName, std::strlen(name));
}

bool rowHasExtension(const HostFormatRow& row, const char* dot) {
    size_t n = std::strlen(dot);
    for (const char* e = row.extensions; *e;) {
        const char* comma = std::strchr(e, ',');
        size_t len = comma ? size_t(comma - e) : std::strlen(e);
        if (len == n && equalNoCase(e, dot, n)) return true;
        e += len + (comma ? 1 : 0);
    }
    return false;
}

// The first row that matches and has the program asked for, else the first
// row that matches; null when none does.
template <typename Match>
const HostFormatRow* firstRow(bool reader, Match match) {
    const HostFormatRow* any = nullptr;
    for (const HostFormatRow& row : hostFormatTable) {
        if (!match(row)) continue;
        if (reader ? row.reader : row.writer) return &row;
        if (!any) any = &row;
    }
    return any;
}

const char* writerFormatName(const HostFormatRow& row) {
    return row.writerFormatName ? row.writerFormatName : row.formatName;
}

// True when the two names reach one existing file, as the filters resolve
// names (any case of a component, either separator).
bool sameFile(const std::string& a, const std::string& b) {
    std::string pa, pb;
    if (!dosResolvePath(a.c_str(), pa) || !dosResolvePath(b.c_str(), pb)) return false;
    struct stat sa, sb;
    return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The directory quorvex runs from: that of the executable itself, else that
// of argv[0]; "." when neither tells.
std::string programDirectory(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self;
    if (n > 0) self.assign(path, static_cast<size_t>(n));
    else if (argv0) self = argv0;
    size_t slash = self.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : self.substr(0, slash);
}

bool isProgram(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Removes the private directory and what the filters left in it.
void removeDirectory(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::string path = dir + "/" + e->d_name;
            if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

struct ChildEnd {
    bool started = false;
    bool signalled = false;
    int code = 0;  // the exit code, or the signal
};

// Runs the program by its full path with exactly these arguments, in the
// current directory, and waits for it. Interrupts from the terminal are left
// to the child while it runs, so that the host can still clean up.
ChildEnd runFilter(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    ChildEnd end;
    std::fflush(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ) == 0) {
        end.started = true;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            end.signalled = true;
            end.code = WTERMSIG(status);
        } else {
            end.code = WEXITSTATUS(status);
        }
    }
    posix_spawnattr_destroy(&attr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    return end;
}

struct ConvertRequest {
    const char* from = nullptr;
    const char* to = nullptr;
    const char* in = nullptr;
    const char* out = nullptr;
    std::vector<std::string> options;
};

// The format a --from or --to names, else the one the file name's extension
// names; null after reporting.
const HostFormatRow* chooseFormat(const char* given, const char* file, bool reader) {
    const HostFormatRow* row = nullptr;
    if (given) {
        row = findHostFormat(given, reader);
        if (!row) {
            hostError("unknown format \"%s\" (see quorvex list)", given);
            return nullptr;
        }
    } else {
        row = findHostFormatByExtension(file, reader);
        if (!row) {
            hostError("cannot tell the format of %s by its name (give --from or --to)", file);
            return nullptr;
        }
    }
    if (!(reader ? row->reader : row->writer)) {
        hostError(reader ? "no reader for the format %s" : "no writer for the format %s",
                  reader ? row->formatName : writerFormatName(*row));
        return nullptr;
    }
    return row;
}

// A filter's end in words on stderr; the code the host ends with, or 0 to go on.
int reportFilterEnd(const char* program, const ChildEnd& end, bool warningGoesOn) {
    if (!end.started) return hostError("cannot run %s", program);
    if (end.signalled) {
        std::fprintf(stderr, "quorvex: %s was ended by signal %d\n", program, end.code);
        return 128 + end.code;
    }
    if (end.code == 0) return 0;
    if (warningGoesOn) {
        std::fprintf(stderr, "quorvex: %s warning %d: %s\n", program, end.code, exitCodeWords(end.code));
        return 0;
    }
    std::fprintf(stderr, "quorvex: %s ended with code %d: %s\n", program, end.code, exitCodeWords(end.code));
    return end.code;
}

int convertFiles(const ConvertRequest& request, const std::string& bin) {
    const HostFormatRow* from = chooseFormat(request.from, request.in, true);
    if (!from) return HOST_USAGE_ERROR;
    const HostFormatRow* to = chooseFormat(request.to, request.out, false);
    if (!to) return HOST_USAGE_ERROR;
    if (!hostFamiliesMeet(from->family, to->family)) {
        std::fprintf(stderr, "quorvex: %s is a %s format and %s a %s format: no filter converts between them\n",
                     from->formatName, hostFamilyName(from->family), writerFormatName(*to), hostFamilyName(to->family));
        return HOST_USAGE_ERROR;
    }
    const std::string reader = bin + "/" + from->reader;
    const std::string writer = bin + "/" + to->writer;
    for (const std::string* p : {&reader, &writer})
        if (!isProgram(*p)) return hostError("no program %s", p->c_str());
    const std::string in = foreignFileArgument(request.in), out = foreignFileArgument(request.out);
    if (sameFile(in, out)) return hostError("%s is the input file: give another OUT", request.out);

    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/quorvex-XXXXXX";
    std::vector<char> templ(dir.begin(), dir.end());
    templ.push_back('\0');
    if (!::mkdtemp(templ.data())) return hostError("cannot make a temporary directory (%s)", std::strerror(errno));
    dir = templ.data();
    const std::string intermediate = dir + "/" + HOST_INTERMEDIATE_NAME;
    if (intermediate.size() > INTERMEDIATE_NAME_MAX) {
        removeDirectory(dir);
        return hostError("the temporary directory's name is too long: %s", dir.c_str());
    }

    auto filterArguments = [&](const std::string& file) {
        std::vector<std::string> args = {file, "/T=" + intermediate};
        args.insert(args.end(), request.options.begin(), request.options.end());
        return args;
    };
    ChildEnd end = runFilter(reader, filterArguments(in));
    struct stat st;
    bool warning = end.started && !end.signalled && end.code == 12 && ::stat(intermediate.c_str(), &st) == 0;
    int result = reportFilterEnd(from->reader, end, warning);
    if (result == 0) result = reportFilterEnd(to->writer, runFilter(writer, filterArguments(out)), false);
    removeDirectory(dir);
    return result;
}

int convertCommand(int argc, char** argv, const std::string& bin) {
    ConvertRequest request;
    int i = 2;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (std::strcmp(argv[i], "--from") != 0 && std::strcmp(argv[i], "--to") != 0) return usageError();
        if (i + 1 >= argc) return usageError();
        (argv[i][2] == 'f' ? request.from : request.to) = argv[i + 1];
    }
    if (argc - i < 2) return usageError();
    request.in = argv[i];
    request.out = argv[i + 1];
    for (int k = i + 2; k < argc; ++k) {
        if (namesIntermediate(argv[k]))
            return hostError("%s: the intermediate file is the host's own", argv[k]);
        request.options.emplace_back(argv[k]);
    }
    return convertFiles(request, bin);
}

int listCommand(int argc, char** argv, const std::string& bin) {
    bool families = argc == 3 && std::strcmp(argv[2], "--families") == 0;
    if (argc != 2 && !families) return usageError();
    for (const HostFormatRow& row : hostFormatTable) {
        for (const char* program : {row.reader, row.writer}) {
            if (!program || !isProgram(bin + "/" + program)) continue;
            bool reader = program == row.reader;
            std::printf("%s %u %s \"%s\"", reader ? "reader" : "writer", unsigned(row.module), program,
                        reader ? row.formatName : writerFormatName(row));
            if (*row.extensions) std::printf(" %s", row.extensions);
            if (families) std::printf(" %s", hostFamilyName(row.family));
            std::printf("\n");
        }
    }
    return 0;
}

}  // namespace

const HostFormatRow* findHostFormat(const char* name, bool reader) {
    if (!name || !*name) return nullptr;
    bool number = true;
    for (const char* p = name; *p; ++p) number = number && std::isdigit(static_cast<unsigned char>(*p));
    return firstRow(reader, [&](const HostFormatRow& row) { return rowHasName(row, name, number); });
}

const HostFormatRow* findHostFormatByExtension(const char* path, bool reader) {
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    if (!dot || dot == base) return nullptr;
    return firstRow(reader, [&](const HostFormatRow& row) { return rowHasExtension(row, dot); });
}

const char* hostFamilyName(HostFamily family) {
    switch (family) {
    case HostFamily::Graphics: return "graphics";
    case HostFamily::Document: return "document";
    case HostFamily::Both: return "both";
    }
    return "graphics";
}

bool hostFamiliesMeet(HostFamily reader, HostFamily writer) {
    return writer == HostFamily::Both || writer == reader;
}

const char* exitCodeWords(int code) {
    switch (code) {
    case 0: return "success";
    case 1: return "a file cannot be opened or created";
    case 2: return "a read of the input failed";
    case 3: return "a spill file of a virtual buffer cannot be opened or created";
    case 4: return "a write returned an error";
    case 5: return "the input ended early";
    case 6: return "the exception-list file cannot be opened";
    case 8: return "buffers cannot be allocated";
    case 9: return "the input is not of the expected format";
    case 10: return "a write wrote nothing";
    case 11: return "the macwrite 4.5 to 5.0 writer stopped after 1900 paragraphs";
    case 12: return "a warning raised by a converter";
    case 14: return "the requested page is missing";
    case 16: return "a converter failed";
    case 17: return "a seek on a handle that is neither the graphics input nor the output";
    case 18: return "nothing to convert";
    default: return "a code without a known meaning";
    }
}

std::string foreignFileArgument(const std::string& name) {
    bool optionFile = name.size() >= 3 && (name[0] == '/' || name[0] == '-') &&
                      (name[1] == 'C' || name[1] == 'c') && name[2] == '=';
    if (optionFile && name[0] == '/') return "/." + name;
    if (optionFile || (!name.empty() && name[0] == '?')) return "./" + name;
    return name;
}

bool namesIntermediate(const char* option) {
    while (*option == ' ') ++option;
    return (option[0] == '/' || option[0] == '-') && (option[1] == 'T' || option[1] == 't') && option[2] == '=';
}

int hostMain(int argc, char** argv) {
    if (argc < 2) return usageError();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    std::string bin = programDirectory(argv[0]);
    if (std::strcmp(argv[1], "convert") == 0) return convertCommand(argc, argv, bin);
    if (std::strcmp(argv[1], "list") == 0) return listCommand(argc, argv, bin);
    if (std::strcmp(argv[1], "dll") == 0) return dllCommand(argc, argv, bin);
    return usageError();
}
