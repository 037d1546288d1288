// The boundary between korta and the host it runs on.
//
// Everything outside the process goes through these plain functions: the
// screen and standard output, the keyboard, the clock, text files and
// directory search, running a command line, the process exit and the traps
// of the STOP and Ctrl-C keys. The transfer code (frame, line, tape,
// protocol_a) includes no operating-system header; a POSIX build and a DOS
// build each supply this same set. Results follow the project's convention:
// 0 or a count for success, -1 for failure or for nothing now.
//
//   screen / stdout    plat_screen_write, plat_stdout_write, plat_*_colour,
//                      plat_stdout_terminal
//   keyboard           plat_kbd_poll, plat_line_activity, plat_line_wake_in_us
//   time               plat_time_of_day, plat_sleep_second, plat_monotonic_ms,
//                      plat_pause
//   text files         plat_file_open .. plat_file_close, plat_file_size,
//                      plat_file_read_failed, plat_file_open_local,
//                      plat_file_scratch
//   directory search   plat_find_first, plat_find_next
//   files put in place plat_name_kind, plat_name_base, plat_beside_create,
//                      plat_file_commit, plat_beside_place,
//                      plat_beside_remove, plat_beside_end
//   process            plat_run_command, plat_exit, plat_traps_set/restore,
//                      plat_stop_requested, plat_machine_code, plat_line_name
#pragma once

#include <stdint.h>

// ---- screen (standard error, unbuffered) and standard output ------------

// Writes len bytes to the screen stream. Called by the reporting module only.
void plat_screen_write(const char* text, uint16_t len);

// Writes len bytes to standard output (help texts, monitor echo, two lines of
// the stop prompt).
void plat_stdout_write(const char* text, uint16_t len);

// Returns 1 when escape sequences are to be kept on that stream (it is a
// terminal and the user has not asked for plain text), else 0.
int16_t plat_screen_colour(void);
int16_t plat_stdout_colour(void);

// Returns 1 when standard output is a terminal, where control bytes act on
// the display, else 0 (a file, a pipe or a device that takes bytes as they
// are). Unlike plat_stdout_colour, NO_COLOR does not change it.
int16_t plat_stdout_terminal(void);

// Returns 1 when the host's help texts are written in Shift JIS, 0 for UTF-8.
int16_t plat_text_sjis(void);

// ---- keyboard -----------------------------------------------------------

// Returns the next key byte 0 to 255, or -1 when none is waiting. When
// nothing moved on the line since the previous poll the host may idle until
// a key, input on the line or the time named through plat_line_wake_in_us
// (a second at most where nothing was named). Called by the operator console.
int16_t plat_kbd_poll(void);

// Tells the keyboard poll that the line moved data, so it must not idle.
// Called by a host serial back end.
void plat_line_activity(void);

// Tells the keyboard poll that the line needs service again in us
// microseconds (the transmitter takes its next byte then), so an idle ends
// by that time; the earliest such time since the previous poll counts.
// Called by a host serial back end when it refuses a byte for pacing or
// waits on the transmitter or the modem lines, and by the host's seconds
// timer with its deadline.
void plat_line_wake_in_us(uint32_t us);

// ---- time ---------------------------------------------------------------

// The time of day on a 24-hour clock.
void plat_time_of_day(int16_t* hour, int16_t* minute, int16_t* second);

// Sleeps one second by the time of day.
void plat_sleep_second(void);

// A monotonic millisecond clock (wraps at 2^32). Serves elapsed_check_host.
uint32_t plat_monotonic_ms(void);

// Gives the processor away until the time named through
// plat_line_wake_in_us, a second at most (the host may also return at
// once); takes no key. Called by loops that wait on the clock.
void plat_pause(void);

// ---- text files ---------------------------------------------------------
// Files are DOS text files on every host: reading drops CR and stops at the
// first 0x1A; writing stores each LF as CR LF.

enum plat_file_mode { PLAT_READ = 0, PLAT_WRITE = 1, PLAT_APPEND = 2 };

// Added to a mode: the name itself is never followed as a link; only an
// ordinary file is opened (or created). PLAT_WRITE then empties no file that
// another name shares or another user owns: the name gets a new file
// instead; PLAT_APPEND refuses such a file. For the files korta names
// itself (the log, MCATMAC) and the files a peer names.
constexpr int16_t PLAT_NO_LINK = 0x10;

// Returns a handle 0 or above, or -1 when the file cannot be opened.
// PLAT_WRITE creates the file or empties it.
int16_t plat_file_open(const char* name, int16_t mode);

// Reads up to len bytes of text. Returns the count, 0 at the end of the file.
int16_t plat_file_read(int16_t handle, char* buf, int16_t len);

// Reads one line, LF included, of at most size - 1 bytes and ends it with
// NUL. Returns its length, or -1 at the end of the file.
int16_t plat_file_gets(int16_t handle, char* buf, int16_t size);

// Returns 1 once a read of the handle has failed (the disk or the device
// reported an error; the reads give nothing more from then on), else 0. A
// read that gives nothing at the end of the text is not a failure.
int16_t plat_file_read_failed(int16_t handle);

// Writes len bytes. Returns the number of bytes of buf taken, len when all.
int16_t plat_file_write(int16_t handle, const char* buf, int16_t len);

// Goes back to the start of a file opened for reading. Returns 0 or -1.
int16_t plat_file_rewind(int16_t handle);

// Writes out what the stream still holds.
void plat_file_flush(int16_t handle);

// Closes the handle. Returns 0, or -1 when buffered data could not be written.
int16_t plat_file_close(int16_t handle);

// Returns the size of the named file as the directory gives it, -1 if none.
int32_t plat_file_size(const char* name);

// Opens for reading, as PLAT_READ does, the regular file name of the
// working directory: never through a symbolic link, never a directory,
// device or pipe, never a name with a directory part ("/" or a
// backslash). For the names a program from the line or a peer chooses.
// Returns the handle, or -1.
int16_t plat_file_open_local(const char* name);

// Creates a scratch file open for writing: new and empty, in the working
// directory (in the host's place for temporary files where that directory
// cannot take it). plat_file_rewind then reads back what was written, from
// its start. It never outlives its handle: plat_file_close removes it, and
// so does the end of the process; where the host allows it has no name at
// all once created, elsewhere KORTAnnn.SNP. One at a time. Returns the
// handle, or -1.
int16_t plat_file_scratch(void);

// ---- directory search ---------------------------------------------------

// Finds the first normal file in the current directory whose name matches
// pattern ("*" and "?", case ignored; hidden files and directories never
// match); a pattern with a directory part searches that directory and gives
// the name alone. Stores the name in name (size bytes with the NUL).
// Returns 0 when found, -1 when not.
int16_t plat_find_first(const char* pattern, char* name, int16_t size);

// The next match of the last plat_find_first. Returns 0 or -1.
int16_t plat_find_next(char* name, int16_t size);

// ---- files put in place ------------------------------------------------
// A reception writes a new file in its target's directory and puts it in
// place only once the file is whole and on the disk, so that a failed
// reception leaves the target as it was. One reception is open at a time:
// plat_beside_create takes its directory once, and every later step names
// files in that same directory, so that the name checked at the start is
// the name used at the end. No link is followed there: a target, a new file
// or a name put in place that is a link is never written through.

// What a name stands for. A name the peer chooses may only be a new or an
// ordinary file; a reception writes a device in place.
enum plat_name_kind {
    PLAT_NAME_NONE = 0,    // no such entry: a new file
    PLAT_NAME_FILE = 1,    // an ordinary file
    PLAT_NAME_LINK = 2,    // a symbolic link, wherever it points
    PLAT_NAME_DEVICE = 3,  // a device, directory or other special entry
    PLAT_NAME_INVALID = 4  // a name the host cannot hold as written, or
                           // would read as another (Windows: trailing dots
                           // or spaces, a ":" stream, a short 8.3 alias)
};

// Returns the plat_name_kind of name, without following a link.
int16_t plat_name_kind(const char* name);

// The part of name after its last directory separator (and drive) as the
// host reads them: "/" on POSIX; "/", "\\" and ":" on Windows and DOS.
const char* plat_name_base(const char* name);

// Takes target's directory for a reception (links in the directory part
// are followed: they are the operator's) and creates in it a new, empty
// file under the first free name KORTA000.TMP .. KORTAZZZ.TMP, opened as
// PLAT_WRITE opens; stores its path in name (size bytes with the NUL).
// With replace 1 the file is to take target's place, and target must be
// no link and no device: the new file gets its owner, group and mode;
// where only writing into target keeps them (target has other links, or an
// owner the user cannot give, or the directory takes no new file) target
// is opened now for that, and the new file may lie in the system's
// directory for temporary files. With replace 0 the file is to go under a
// new name of target's directory. Returns the handle, or -1 with nothing
// left behind.
int16_t plat_beside_create(const char* target, int16_t replace, char* name, int16_t size);

// Writes out the stream and has the system put the file's data on the disk
// (fsync; the DOS commit call). Returns 0 or -1. The handle stays open.
int16_t plat_file_commit(int16_t handle);

enum plat_place_result {
    PLAT_PLACED = 0,      // in place, the directory entry on the disk
    PLAT_NOT_PLACED = -1, // the new file under its own name, the old as it was
    PLAT_OLD_MOVED = -2,  // the new file under its own name, and the old one
                          // no longer whole under its name
    PLAT_NOT_DURABLE = -3 // in place, but the system did not confirm that
                          // the directory entry reached the disk
};

// Puts the closed new file under base in the reception's directory. With
// new_only 1 it fails when base has an entry; with 0 base is the target's
// and the old file is replaced as plat_beside_create prepared. Returns a
// plat_place_result; after PLAT_OLD_MOVED old holds the path the old
// program lies under, or "" when it was partly written over.
int16_t plat_beside_place(const char* base, int16_t new_only, char* old, int16_t size);

// Removes the new file (an empty one). Returns 0 or -1.
int16_t plat_beside_remove(void);

// Lets go of the reception's directory and of a target held open.
void plat_beside_end(void);

// ---- commands and the process -------------------------------------------

// Runs text through the host's command interpreter, the console in its
// normal mode meanwhile; an empty text runs the interpreter interactively.
// The result is not looked at.
void plat_run_command(const char* text);

// Ends the process with code; restores what the host's start-up changed
// (the keyboard mode).
[[noreturn]] void plat_exit(int16_t code);

// Makes the STOP and Ctrl-C interrupts harmless, and puts them back.
void plat_traps_set(void);
void plat_traps_restore(void);

// Returns 1 once the host has asked the run to end (a terminate or hang-up
// signal), else 0. Checked by the console poll.
int16_t plat_stop_requested(void);

// 1 on a DOS host: "/" also begins an option word, the log is named by the
// program's full path, and there is no host serial back end; 0 on a POSIX
// host, where "/" begins absolute paths and the log lies in the current
// directory.
#if defined(KORTA_DOS_HOST)
#define PLAT_DOS_CONVENTIONS 1
#else
#define PLAT_DOS_CONVENTIONS 0
#endif

// The machine code of the host (high byte 0x50 for a POSIX host), or 0 when
// the machine must be found by probing the BIOS and the hardware.
uint16_t plat_machine_code(void);
