// A file only this run can see until it takes its final name in one rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kodrix {

// Created with mode 0600 in a directory the caller holds open, either
// unnamed (Linux's O_TMPFILE: a killed run leaves nothing) or under a new
// name no other file has (never an existing file or link). Every step, the
// last rename too, is made in that directory by a name of its own, never by
// a path. While it has a name, an interrupting signal removes it before the
// process ends.
struct private_file {
    int descriptor = -1;
    int directory = -1;          // borrowed: open until the file is published or discarded
    std::string directory_name;  // the directory as the run names it (for the signal handler)
    std::string name;            // in the directory; empty while the file is unnamed
    std::string path;            // directory_name and name, for the signal handler
    int slot = -1;               // where a signal handler finds the path
    int error = 0;               // why the last step failed, where the system said
};

// How many private files may exist at once in one process.
inline constexpr std::size_t max_private_files = 4096;

// The directory a private file for `target` goes into: the directory part of
// the name as written, "." when it has none; and the target's name in it.
std::string directory_of(const std::string& target);
std::string entry_of(const std::string& target);

// Returns false when no private file can be made in the open directory
// (`error` says why, where the system said).
bool create_private_file(int directory, const std::string& directory_name, private_file& file);

// Gives the finished file the name `target` in its directory in one rename,
// replacing any file or link of that name; returns false when it cannot,
// leaving `target` as it was and removing the private file. The descriptor
// is closed either way. Where `still_wanted` is given, it is asked last,
// just before the rename: false removes the private file instead.
enum class publish_outcome { done, close_failed, rename_failed, not_wanted };
publish_outcome publish_private_file(private_file& file, const std::string& target,
                                     const std::function<bool()>& still_wanted = {});

// Closes and removes a private file that is not wanted.
void discard_private_file(private_file& file);

// Makes INT, TERM, HUP and QUIT remove every private file that has a name at
// that moment, then end the process by the same signal. A signal that was
// ignored when the process started stays ignored. Threads other than the
// one that calls this must hold the signals blocked.
void remove_private_file_on_signals();

// Makes the same signals give back, before the process ends, the disk space
// set aside past the end of the output open as `descriptor` (a named output,
// which stays as far as it got); -1 ends that.
void trim_output_on_signals(int descriptor);

// The same for a shared output (a standard output) that may be written at
// places: once trim_output_on_signals_at has said where its bytes stop
// being whole, a signal cuts it there, but never below `kept_size`, the
// size it had, and leaves its offset there; written in turn, it is left as
// it is. trim_output_on_signals(-1) ends it.
void trim_shared_output_on_signals(int descriptor, std::uint64_t kept_size);

// Where that output is written at places, side by side, it holds every byte
// only up to `size`: past it a write before another may not be done yet, so
// the same signals cut it there rather than keep a hole of zero bytes. Each
// trim_output_on_signals forgets it.
void trim_output_on_signals_at(std::uint64_t size);

// Around each write at a place into that output: the handler waits for the
// writes under way before it cuts, and once it has begun, none starts
// (false: the process is ending, write nothing).
bool begin_write_at_place();
void end_write_at_place();

}  // namespace kodrix
