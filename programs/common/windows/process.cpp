// Process setup: the console events that end a run, the command line in
// UTF-8, and memory hints.

#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "internal.hpp"
#include "platform.hpp"

namespace {

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown: the
// temporary output goes, and the process ends with the status that
// Windows gives a program stopped by Ctrl-C. The handler runs on a thread
// of its own while the program may be in the middle of a write; the file
// was opened to share deletion, so it is gone once the process's handle
// closes at termination. The lock is never released: the process ends
// holding it, so a rename that has not begun never begins.
BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // Once the result has taken its name the run finishes and reports
    // success: the event is taken as handled.
    if (!windows::remove_pending_temporary_for_good())
        return TRUE;
    windows::remove_pending_folder_for_good();
    // TerminateProcess, not ExitProcess: the C runtime's exit handlers could
    // wait for a lock held by the interrupted thread.
    (void)::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

} // namespace

void prepare_process() { (void)::SetConsoleCtrlHandler(on_console_event, TRUE); }

int run_with_arguments(int argc, char** argv, int (*program)(int argc, char** argv))
{
    // The C runtime's argv is in the ANSI code page, which cannot hold
    // every file name; the wide command line can.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return program(argc, argv);
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        words.push_back(windows::narrow(wide[i]));
    ::LocalFree(wide);
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return program(count, pointers.data());
}

// Large pages on Windows need a privilege that programs do not hold.
void advise_large_buffer(void*, std::size_t) {}
