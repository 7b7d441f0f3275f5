// The emulated PC as the system sees it: memory by segment and offset, I/O
// ports, BIOS video and keyboard services, the mouse driver, DOS services and
// the text services. This is the only platform header the system includes.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Memory (platform/pc.cpp)
//
// Text memory covers segments 0xB000 to 0xBFFF: page 0 of the colour adapter
// is 0xB800:0000, page 1 is 0xB800:1000, the monochrome page is 0xB000:0000.
// Segment 0x40 is the BIOS data area, of which the bytes below are kept.
// Reads elsewhere answer 0xFF; writes elsewhere are lost.
// ---------------------------------------------------------------------------

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;
constexpr uint16_t BIOS_KEYBOARD_FLAGS = 0x17; // byte: SHIFT_* below
constexpr uint16_t BIOS_VIDEO_MODE = 0x49;     // byte: the video mode
constexpr uint16_t BIOS_CRT_PORT = 0x63;       // word: the CRT port, 0x3D4
                                               // colour or 0x3B4 monochrome

uint8_t PeekByte(uint16_t segment, uint16_t offset);
uint16_t PeekWord(uint16_t segment, uint16_t offset);
void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);

// A pointer to text memory at segment:offset for block copies of up to
// 0xFFFF bytes, or nullptr outside text memory.
uint8_t *FarPointer(uint16_t segment, uint16_t offset);

// ---------------------------------------------------------------------------
// I/O ports (platform/pc.cpp)
// ---------------------------------------------------------------------------

// Reads a port. 0x3DA (CGA status) toggles bits 0 and 3 on every read, so
// each retrace wait ends on the next read. Unknown ports answer 0xFF.
uint8_t PortIn(uint16_t port);
// Writes a port. Writes to 0x3D8 (CGA mode control) are recorded.
void PortOut(uint16_t port, uint8_t value);
// Interrupt flag: the emulated PC has no interrupts, so these do nothing.
void DisableInterrupts();
void EnableInterrupts();

// ---------------------------------------------------------------------------
// BIOS video, INT 10h (platform/bios.cpp)
// ---------------------------------------------------------------------------

// Adapter codes of the video configuration query.
enum : uint8_t {
    ADAPTER_CGA = 0x02,
    ADAPTER_EGA = 0x04,
    ADAPTER_VGA = 0x08,
    ADAPTER_MCGA = 0x10,
    ADAPTER_HERCULES = 0x20,
};
// Monitor codes of the video configuration query.
enum : uint8_t {
    MONITOR_MONOCHROME = 0x01,
    MONITOR_COLOUR = 0x02,
    MONITOR_ANALOG_MONOCHROME = 0x08,
    MONITOR_ANALOG_COLOUR = 0x10,
};

// Answers the adapter class and the monitor class (codes above).
void BiosVideoConfig(uint8_t *adapter, uint8_t *monitor);
// Sets the video mode (3: 80 x 25 colour text; 7: monochrome text) and clears
// the screen. The CRT controller port word follows the mode.
void BiosSetVideoMode(uint8_t mode);
// Sets the cursor shape: 0x2000 hides the cursor, 0x0607 is the underline.
void BiosSetCursorShape(uint16_t shape);
// Scrolls the rectangle (0-based, inclusive) up by lines rows, blanking the
// rows that come in with attribute; lines 0 blanks the whole rectangle.
// Argument order: lines, attribute, top, left, bottom, right.
void BiosScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                  uint8_t bottom, uint8_t right);
// AX = 0x1003: blink (1) or bright backgrounds (0) for attribute bit 7.
void BiosSetBlink(uint8_t blink);
// Sets the BIOS cursor of a page, 0-based.
void BiosSetCursorPosition(uint8_t page, uint8_t row, uint8_t column);

// ---------------------------------------------------------------------------
// BIOS keyboard, INT 16h (platform/bios.cpp)
//
// Key words are scan code << 8 | character, as function 00h returns them on a
// US keyboard. The buffer holds 15 words; keys that arrive while it is full
// wait outside it and come in as words are taken out, so none is lost.
// ---------------------------------------------------------------------------

// Function 00h: removes and answers the next key word, waiting for one. The
// mouse button changes that came before it are dropped unread (see
// MouseChangeBeforeKey). With no front end attached and the buffer empty no
// key can come: it says so on the error output and aborts.
uint16_t BiosReadKey();
// Function 01h: 1 when a key word is waiting, else 0. Never waits.
int BiosKeyWaiting();
// Function 02h: the shift flags (bit 0 right Shift, 1 left Shift, 2 Ctrl,
// 3 Alt, 5 NumLock) of the key read last, with the emulated NumLock.
uint8_t BiosShiftFlags();
// 1 when the key read last came from a paste (text the terminal handed over
// in one piece, rather than keys typed), else 0. Kept with each word in the
// buffer as its shift flags are.
int BiosKeyPasted();
// The Unicode code point of the character the key read last stood for when
// the PC's character set (code page 437) has no such character: text typed
// or pasted on the terminal that the PC could not have typed, read as the
// key word 0. Answers 0 for every other key. Kept with each word in the
// buffer as its shift flags are.
uint32_t BiosKeyUntypable();

// Shift-flag bits of BIOS_KEYBOARD_FLAGS.
enum : uint8_t {
    SHIFT_RIGHT = 0x01,
    SHIFT_LEFT = 0x02,
    SHIFT_CTRL = 0x04,
    SHIFT_ALT = 0x08,
    SHIFT_NUMLOCK = 0x20,
};

// ---------------------------------------------------------------------------
// Mouse driver, INT 33h (platform/mouse.cpp)
//
// Positions are in pixels, 8 per cell: x 0 to 639, y 0 to 199.
// Buttons: bit 0 left, bit 1 right, bit 2 middle.
// ---------------------------------------------------------------------------

// Function 0: answers 0xFFFF (-1) with a mouse, 0 without; *buttons gets the
// button count. Hides the pointer (show counter -1) and centres it.
int16_t MouseDriverReset(int16_t *buttons);
// Function 1: show counter + 1 (the pointer shows at 0).
void MouseDriverShow();
// Function 2: show counter - 1.
void MouseDriverHide();
// Function 3: position and buttons. Each read applies the queued motion up to
// and including one button change, of what came before the next key waiting
// in the keyboard buffer (a screen that reads the mouse alone gets it all).
void MouseDriverRead(int16_t *x, int16_t *y, int16_t *buttons);
// 1 when a button change waits in the driver that came before the next key
// word in the keyboard buffer, else 0: a screen that reads both takes the
// click first. Keys and clicks keep the order they came in this way; a key
// read with BiosReadKey drops the changes that came before it.
int MouseChangeBeforeKey();
// Takes every report waiting in the driver in unseen, as BiosReadKey does
// with those before its key: for a screen that starts by throwing away what
// was typed before it, so that a click made then is thrown away too.
void MouseDriverDropChanges();
// Function 4: moves the pointer.
void MouseDriverMove(int16_t x, int16_t y);
// Function 8: vertical range of the pointer.
void MouseDriverSetVerticalRange(int16_t minimum, int16_t maximum);

// ---------------------------------------------------------------------------
// DOS, INT 21h (platform/dos.cpp)
//
// Paths are DOS paths: "c:\tarvik\tvdata.dat" names <root of C>/tarvik/
// tvdata.dat, lower-cased; a path without a drive is relative to the current
// directory.
// ---------------------------------------------------------------------------

// Function 2Ah.
void DosGetDate(uint16_t *year, uint8_t *month, uint8_t *day, uint8_t *weekday);
// Function 2Ch.
void DosGetTime(uint8_t *hour, uint8_t *minute, uint8_t *second,
                uint8_t *hundredths);
// 1 when the screen may show a running clock, redrawn every second; 0 when
// the user asked for a still one (TARVIK_CLOCK=off), drawn only with the
// rest of a screen.
int RunningClockWanted();
// Says that the screen on show reads the clock only for something due
// seconds from now (the blanker beside a still clock): until then, or the
// next key or click, the idle wait need not end at every whole second.
// 0 or 1: every second, as for a running clock.
void SetClockWatch(uint16_t seconds);

// Room for a message that names a few paths of PATH_MAX bytes each.
constexpr int DOS_PATH_BYTES = 4096;
constexpr int DOS_MESSAGE_BYTES = 5 * DOS_PATH_BYTES;

// An open file.
struct DosFile;

// Opens a file. Modes: "r" and "rb" read, "w" and "wb" write. "t" modes
// (without b) turn CR LF into LF on reading and LF into CR LF on writing.
// Files in c:\tarvik are reached through Tarvik's folder as it was opened
// and checked, never again by its name. A file opened for writing is
// written whole or not at all: the data goes to a temporary file beside it,
// which DosClose puts in its place once the data has reached the disk; with
// n in the mode ("wn") it is put in place without waiting for the disk, for
// a file that lives for one run; the old copy it replaces is removed when
// the program ends, after the launcher has been told (off the launch's way
// to the commands). A new file is readable and writable by its owner only; a
// file that is replaced keeps its mode and group (its mode narrowed to the
// owner when the group cannot be kept). A symbolic link in the file's place
// is written through only in a folder that the user owns and no other user
// may write to; elsewhere the open is refused and the error output says why
// and what to do, as it does for a Tarvik's folder that is not the user's
// alone. Answers nullptr when the file cannot be opened, DosLastError
// saying why: for reading, of class DOS_ERROR_FOLDER for a folder and
// DOS_ERROR_NOT_A_FILE for anything else that is not a regular file; for
// writing, when it exists and may not be written, is not a file, its folder
// may not be written, or such a link stands in its place. DosWriteProblem
// then says it in words.
DosFile *DosOpen(const char *path, const char *mode);
// Reads up to count bytes; answers the count read (0 at the end, and after
// a read error: DosFileError tells the two apart).
int DosRead(DosFile *file, void *buffer, int count);
// Skips the rest of the line, however long, in blocks: answers 1 after its
// line end, 0 when the file ended first. A stop request (SIGTERM) while it
// reads ends the program at once when no stop handler is set yet.
int DosSkipLine(DosFile *file);
// Answers 1 when nothing more can be read from the file, else 0.
int DosAtEnd(DosFile *file);
// The error (see DosLastError) of the first read or write of file that
// failed, or 0: a read that stopped on an error looks like the file's end.
int DosFileError(DosFile *file);
// Writes count bytes; answers count, or -1 on an error.
int DosWrite(DosFile *file, const void *data, int count);
// Writes a zero-terminated string; answers its length, or -1 on an error.
int DosWriteText(DosFile *file, const char *text);
// Closes the file. For a file opened for writing: when every write succeeded
// and the data reached the disk (or was handed to it, in an n mode), it
// replaces the old file and 0 is answered;
// otherwise the old file stays whole and -1 is answered, DosLastError
// saying why.
int DosClose(DosFile *file);
// Closes count files as one: every file opened for writing is finished
// first (its data on the disk), and only when all of them are whole are
// they put in place, in order; when one cannot be, those already in place
// are put back. Answers 0 with all in place, or -1 (DosLastError saying why)
// with every old file as it was and no temporary left. Files opened for reading
// are simply closed; a null entry is passed over.
int DosCloseAll(DosFile *const files[], int count);
// Closes a file opened for writing without putting it in place: the old
// file stays as it was. DosLastError is kept.
void DosDiscard(DosFile *file);
// Copies a file byte for byte into a file opened for writing at to (as
// DosOpen opens it in "wb"), for DosClose or DosCloseAll to put in place.
// The copy is whole or not made: every byte the original had when it was
// opened, read without an error. Answers the copy, or nullptr with
// DosLastError saying why. A new copy is readable and writable by its owner
// only; a copy that replaces an old one keeps the old one's mode. In either
// case it is open to no one whom the original is closed to.
DosFile *DosStartCopy(const char *from, const char *to);
// DosStartCopy and DosClose: answers 0, or -1 (DosLastError set) when the copy
// could not be made whole or put in place; an old copy then stays.
int DosCopyFile(const char *from, const char *to);
// Locks a folder against every other program that locks it (file sharing,
// function 5Ch, for a whole folder), through a lock file in it that only
// the user may open. A lock held by another program is waited for a few
// seconds at most. Answers a handle for DosUnlockFolder, or -1 when the
// folder cannot be locked (of class DOS_ERROR_LOCKED: another program held
// it all that time).
int DosLockFolder(const char *path);
void DosUnlockFolder(int handle);
// Removes the temporary files that writes of the count paths left beside
// them when the process was killed before DosClose: regular files of this
// user named as DosOpen names them, last changed min_age_seconds or more
// ago; each folder is read once. Call it with 0 only holding the folder's
// lock, taken by every writer of the files, so that no write in progress
// loses its temporary. Answers the number removed.
int DosRemoveStaleTemporaries(const char *const paths[], int count,
                              int min_age_seconds);
// Why a write of path would be refused now, in words with the command that
// clears the way (a read-only file or folder, something other than a file
// in its place, a refused link or folder). Answers 0 (out empty) when
// nothing stands in the way, else -1 with out filled.
int DosWriteProblem(const char *path, char *out, int capacity);
// Why the last DosOpen for reading refused a file of Tarvik's folder with
// an error of class DOS_ERROR_ACCESS, in words with the fix: a link another
// user owns or that leads into a folder others may write, or a file that is not
// the user's alone (another user's, or one that group or others may write). ""
// otherwise.
const char *DosReadRefusal();
// Whether a folder or file may be trusted with the menus and the commands
// they run: a folder must belong to the user and give group and others no
// right to write; a file must belong to the user. Tarvik's folder is judged
// as it was opened (see DosOpen). Answers 0 (also when nothing is there),
// or -1 with out naming the place, who owns it or who may write to it, and
// the fix.
int DosCheckOwnPlace(const char *path, char *out, int capacity);

// Errors, function 59h. A service that fails leaves an error: a code of the
// host's, which the system keeps and passes on as a DOS program keeps the
// extended error, and asks about only through these services. 0 stands for
// no error where one is answered (DosFileError), and for a general failure
// where one is given.

// The classes of errors, DosErrorClass's answers.
enum : int {
    DOS_ERROR_NOT_FOUND = 1, // no such file
    DOS_ERROR_FOLDER,        // a folder where a file was asked for
    DOS_ERROR_NOT_A_FILE,    // something else that is not a regular file
    DOS_ERROR_ACCESS,        // the file or its folder may not be used so
    DOS_ERROR_LOCKED,        // another program held the lock all the while
    DOS_ERROR_OTHER,         // anything else: a full disk, a read error
};
// The error the service that failed last left; never 0 (a failure the host
// gave no reason for is a general failure). Ask at once: every service
// called after the failure may change it.
int DosLastError();
// The class of error (DOS_ERROR_*).
int DosErrorClass(int error);
// What went wrong, in the host's words ("No space left on device").
const char *DosErrorCause(int error);
// The cause, then "; " and what to do about it when there is anything
// general to say ("No space left on device; make room on the disk"). Valid
// until the next call.
const char *DosErrorText(int error);
// Function 60h: the full name of a file as the host knows it, for messages
// that tell the user where it lives. Answers 0, or -1 (out empty) when the
// path names a drive that does not exist or out is too small.
int DosTrueName(const char *path, char *out, int capacity);
// Writes text to standard output: onto the screen at the text position, and
// again on the terminal once it has been put back.
void DosStandardOutput(const char *text);
// Writes text to the error output: held while the screen is the program's,
// and written once the terminal has been put back.
void DosErrorOutput(const char *text);
// The name the program was started by, without its folder ("tarvik",
// "tvinstall"): the messages a program writes on the error output begin
// with it, so that each says whose they are.
const char *DosProgramName();
// Function 4Ch: puts the terminal back and ends the program.
[[noreturn]] void DosExit(int code);

// Fills count bytes of buffer with random bytes from the host, for the salt
// of a stored password (DOS had no such service). Answers 0, or -1 when the
// host had none to give.
int DosRandomBytes(void *buffer, int count);

// DOS memory, function 48h: answers nullptr when memory is exhausted.
void *DosAllocate(size_t bytes);
void DosFree(void *block);

// Whether SIGTERM, SIGHUP or SIGINT has asked the program to end. The stop
// handler the system registers runs at the next polling service instead;
// answers the handler it replaces, so that a screen can put it back.
using StopHandler = void (*)();
StopHandler SetStopHandler(StopHandler handler);
// F3 on a terminal too small to show the screen leaves as F3 does at the
// main menu (through the stop handler) when check answers 1. When it
// answers 0, since leaving asks for the edit password and nobody can give
// it on a screen they cannot see, the notice says to make the terminal
// larger first. Answers the check it replaces; without one F3 leaves.
using LeaveCheck = int (*)();
LeaveCheck SetLeaveCheck(LeaveCheck check);
// What DosExit tells the launcher, through the pipe the launcher names in
// the environment, as the very last thing before the program ends (after
// the terminal is put back and its messages are written). SetLeftReport:
// the user chose to leave (F3, or a stop request that leaves the same way),
// so that the exit code 1 that follows is not taken for an error.
// SetLaunchReport: z.bat is written whole and holds batch, so that the
// launcher runs what this menu wrote (another menu on the same drive may
// write z.bat next) without waiting for the process to be gone; the program
// then ends when the launcher lets it. The bytes are those of
// launcher/link.h. Without such a pipe nothing is said, and SetLaunchReport
// answers 0 (the program was not started by the launcher: nothing will run
// batch); else 1.
void SetLeftReport();
int SetLaunchReport(const char *batch);
// A launcher may start the program before its turn (the environment names a
// go pipe): it then waits here, before it touches the terminal or reads a
// file, until the launcher gives it the terminal and writes its go byte. Any
// other end of the wait ends the program at once, silently.
void WaitForLauncher();

// ---------------------------------------------------------------------------
// Text services (platform/conio.cpp)
//
// Positions are 1-based. The text window confines output, text positions,
// scrolling and window clearing; positions count from its top-left corner.
// ---------------------------------------------------------------------------

// Sets the text window in screen coordinates. Argument order: top row, left
// column, bottom row, right column. The text position goes to its corner.
void SetTextWindow(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
// The text position within the window, on the active page.
uint8_t TextRow();
uint8_t TextColumn();
// Argument order: row, then column, within the window.
void SetTextPosition(uint8_t row, uint8_t column);
void SetTextColour(uint8_t foreground);
void SetTextBackground(uint8_t background);
uint8_t TextColour();
uint8_t TextBackground();
// Writes a string at the text position in the text colours: CR to column 1,
// LF to the next row, wrap at the window's right edge, scroll at its bottom.
void OutputText(const char *text);
// Clears the whole screen (what 0) or the text window (what 2) to blanks in
// the background colour; the text position goes to the window's corner.
void ClearText(int what);
// Scrolls the text window up by rows rows, blanking the rows that come in.
void ScrollTextWindow(int rows);
// Selects the page (0 or 1) the text services write to; answers the old one.
int SelectActivePage(int page);
// Whether the hardware cursor shows at the text position after output.
void SetCursorDisplay(int on);
// Where the screen on show has its highlight (1-based row, then column):
// the entry Enter would choose, the button a key would press, the line a
// message asks the user to read, or where typing goes in a field whose
// cursor is hidden. Row 0: none. While the cursor is hidden the terminal's
// own cursor stands there unseen, so that screen readers and braille
// displays follow the highlight, and a terminal too short for the whole
// picture keeps that row in view.
void SetHighlightPosition(uint8_t row, uint8_t column);
// Switches to 80 x 25 colour text, mode 3.
void SetColourTextMode();
// Puts back the video mode that was active when the program started.
void RestoreStartupVideoMode();
