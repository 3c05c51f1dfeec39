// The host program that stands in for a host application: it converts a file
// by running one format's reader and another's writer over one intermediate
// file in a private temporary directory, and lists the filters beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Which intermediate a format's filters speak. A graphics reader writes, and a
// graphics writer reads, the graphics intermediate (the 3D one of the CAD
// readers included, which every graphics writer reads); document filters the
// document intermediate; a writer of both kinds reads either.
enum class HostFamily : uint8_t { Graphics, Document, Both };

// One foreign format: its module number (0: none), the short name --from and
// --to take, the name its reader answers to "?" (or a plain name where it has
// no query), its file name extensions (lower case, comma-separated, each with
// its dot; "": reached by --from and --to only), its two programs (null:
// none), the writer's own answer to "?" where it differs (null: formatName)
// and the intermediate both programs speak.
struct HostFormatRow {
    uint16_t module;
    const char* shortName;
    const char* formatName;
    const char* extensions;
    const char* reader;
    const char* writer;
    const char* writerFormatName = nullptr;
    HostFamily family = HostFamily::Graphics;
};

extern const HostFormatRow hostFormatTable[];
extern const size_t HOST_FORMAT_ROWS;

// Exit code of the host's own errors (usage, unknown format, missing program).
constexpr int HOST_USAGE_ERROR = 64;
// The intermediate's name inside the private directory.
constexpr const char* HOST_INTERMEDIATE_NAME = "kvb99int.tmp";

// The row of a short name (any case) or a module number; null when none. Of
// several rows the first with a reader (or a writer, as asked) comes first.
const HostFormatRow* findHostFormat(const char* name, bool reader);
// The row whose extensions hold the extension of the path's last component
// (any case), chosen among several as findHostFormat does; null when none.
const HostFormatRow* findHostFormatByExtension(const char* path, bool reader);
// The family's name as quorvex list --families prints it.
const char* hostFamilyName(HostFamily family);
// True when a writer of the one family takes what a reader of the other writes.
bool hostFamiliesMeet(HostFamily reader, HostFamily writer);
// What an exit code of a filter means, in words.
const char* exitCodeWords(int code);
// The file name as a filter's first argument: a filter reads a name that
// starts with '?' as the module query and one that starts with "/C=" or "-C="
// as an option file, so such names get a harmless "./" (or "/.") in front.
std::string foreignFileArgument(const std::string& name);
// True for an option that names the intermediate file (/T=, -T=).
bool namesIntermediate(const char* option);

// One "quorvex: " line on standard error; HOST_USAGE_ERROR.
int hostError(const char* format, const char* text);

// "quorvex dll ...": loads a filter library (a path, or ZMP522T or ZMP522F from
// ../lib beside bin) and drives its exports. The exit code.
int dllCommand(int argc, char** argv, const std::string& bin);

// The program: "convert", "list" and "dll". Returns the exit code.
int hostMain(int argc, char** argv);
