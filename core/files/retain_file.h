// The retained-state file: the values a run-time keeps across a restart.
//
// A text file of its own format:
//
//     RNRETAIN 1
//     APP conveyor.tqd
//     <type keyword> <object name> <field> <field> ...
//     ...
//     END <record count> <CRC-32 of every byte before this line, 8 hex digits>
//
// Fields are words without blanks (numbers, or texts written as hex bytes).
// ReadRetainFile refuses a file whose first line, application, record count
// or checksum is wrong, so a torn, foreign or empty file is never used.
// WriteRetainFile writes a new file beside the old one, flushes it to disk
// and renames it over the old one: a crash leaves either file whole.
//
// Threads: plain functions with no state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rn {

struct CRetainRecord {
    std::string Keyword;  // the object's type keyword ("CNT", "VFSM", ...)
    std::string Name;
    std::vector<std::string> Fields;

    bool operator==(const CRetainRecord& other) const {
        return Keyword == other.Keyword && Name == other.Name && Fields == other.Fields;
    }
};

// The whole file as text, checksum line included.
std::string FormatRetainFile(const std::string& application,
                             const std::vector<CRetainRecord>& records);

// Parses a file's text. False with a reason in `error` ("empty file",
// "not a retained-state file", "file of application X", "torn file: ...")
// for anything but a whole file of `application`.
bool ParseRetainFile(const std::string& text, const std::string& application,
                     std::vector<CRetainRecord>& records, std::string& error);

// Reads and parses `fileName`. A file that does not exist gives false with
// an empty `error`.
bool ReadRetainFile(const std::string& fileName, const std::string& application,
                    std::vector<CRetainRecord>& records, std::string& error);

// Writes `text` to `fileName` by write, fsync, rename (and an fsync of the
// directory). False with the system's reason in `error`; the old file is
// then untouched.
bool WriteFileAtomically(const std::string& fileName, const std::string& text, std::string& error);

// Texts as fields: hex bytes ("-" for the empty text), and back.
std::string HexField(const std::string& text);
bool FromHexField(const std::string& field, std::string& text);

uint32_t Crc32(const std::string& bytes);

}  // namespace rn
