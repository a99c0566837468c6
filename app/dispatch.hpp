#pragma once
// The dispatcher: every page call whose name is not a plugin's comes here, is matched by its
// exact name against the command table, and is answered once. Synchronous commands answer
// before invoke_handler returns; asynchronous ones are moved into a task of their own on the
// shell's run time, which reads the arguments and answers.
//
// Adding a command: when it is one job (a store or engine call) on a state and its arguments,
// add one line to the table in dispatch.cpp that binds the job (app/bind.hpp), writing the job
// in the file of its subject where no call fits as it is. A body that does more (a transfer
// with its progress, windows it opens or closes) is written out as a SyncBody or an AsyncBody
// (app/invocation.hpp) in the file of its subject, declared in that subject's header
// (app/store_commands.hpp, app/database_commands.hpp, ...), and named by its line in the table.
// A synchronous body that only reads or sets something kept in memory is a quick_command, which
// the window answers on its UI thread (Command::at_once); an asynchronous one whose first steps
// never block is an at_hand_command, whose task starts there (Command::starts_at_hand).
#include <cstddef>
#include <span>
#include <string_view>

#include "app/invocation.hpp"
#include "platform/command.hpp"

namespace tessalune::app {

struct Command {
  std::string_view name;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
  // A synchronous body that answers in moments and never waits (it reads or sets a flag or a
  // short text kept in memory, or turns a short text into another): the window answers it on
  // its UI thread, where the call arrives. Never one that reads a file, asks another process
  // (the keyring, the font list) or works through a text that may be long (SQL).
  bool at_once = false;
  // An asynchronous body whose first steps never block (they take the window's connection from
  // the store and read a flag kept in memory, or hand the work to a server or a thread and
  // wait): its task starts where the call arrives, so a body that needs no wait answers there,
  // its arguments short, without a thread's wake-up either way.
  bool starts_at_hand = false;
};

constexpr Command sync_command(std::string_view name, SyncBody body) { return {name, body, nullptr}; }
constexpr Command quick_command(std::string_view name, SyncBody body) { return {name, body, nullptr, true}; }
constexpr Command async_command(std::string_view name, AsyncBody body) { return {name, nullptr, body}; }
constexpr Command at_hand_command(std::string_view name, AsyncBody body) { return {name, nullptr, body, false, true}; }

// The table, sorted by name.
std::span<const Command> command_table();

// The command named exactly `name` (bytes compared, case-sensitive), or null.
const Command* find_command(std::string_view name);

// Takes the call when its name is in the table (and answers it, now or from its task);
// answers false and leaves the call unanswered otherwise.
bool invoke_handler(platform::CommandCall call);

// Whether invoke_handler only moves the call `name` into a task and returns (an asynchronous
// command's): it never blocks, so the shell may hand such a call over on its UI thread.
bool starts_only(std::string_view name);

// Arguments longer than this are never answered at once, nor read where the call arrives: even
// a quick body's reading of them (a long address's) would hold the window up.
inline constexpr std::size_t at_once_argument_bytes = 16 * 1024;

// Whether invoke_handler answers the call `name` with `argument_bytes` of arguments in moments,
// before it returns, and never waits (a quick command's, its arguments short): the shell may
// then answer it on its UI thread.
bool answers_at_once(std::string_view name, std::size_t argument_bytes);

}  // namespace tessalune::app
