// The program's extension of the web process: it hands a large byte answer to the page through
// shared memory instead of through the tessalune: scheme. WebKit reads a scheme response a few
// kilobytes at a time and carries each piece across to the web process as a message of its own,
// where the page's thread gathers them and copies the whole into the fetch's buffer: for an
// answer of many megabytes that is most of the wait, and the page's frames stop meanwhile.
//
// The program writes the answer into a memory file and sends its descriptor to the page in a
// user message ("tessalune-answer": the call's number and the size) once the first megabyte is
// in, and goes on writing while the file is read; here a thread of the delivery's own reads the
// file in pieces as far as it is written, each straight into its place in one buffer of the
// page's that becomes the whole answer, and the page's thread hands each piece read to the page
// runtime's
// `__TESSALUNE_ANSWER__(number, answer, offset, length, size)` (the answer's buffer, where the
// piece lies in it), which may refuse it for the moment (false) or be told the answer is lost
// (a length of -1, or no buffer). The scheme response of the same call says only the number.
//
// On each new page the extension says "tessalune-answers" to the program, which sends answers
// this way only to pages that said it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "core/populate.hpp"
#include "core/stage_log.hpp"

namespace {

constexpr const char* answer_message = "tessalune-answer";
constexpr const char* ready_message = "tessalune-answers";

// One answer on its way into the page. A thread of its own reads the memory file into the
// page's buffer as far as the program has written it, so that the copy and the first touch of
// the buffer's memory (a fault per page: most of the reading's time) are not the page thread's;
// the page thread hands each piece the thread has read to the page, a few per turn of its loop.
struct Delivery {
  static constexpr std::uint64_t piece_size = std::uint64_t{1} << 20;

  JSCContext* context;
  JSCValue* entry;   // the page runtime's __TESSALUNE_ANSWER__
  JSCValue* answer;  // the page's buffer the pieces are read into, each in its place
  char* data;
  std::uint64_t number;
  std::uint64_t size;
  int fd;                              // the memory file: the reader's, which closes it once it is done with it
  std::uint64_t at = 0;                // the bytes handed to the page
  int handed = 0;                      // how many pieces the page took
  bool moving = false;                 // handed from one loop source to the next, not to be freed
  std::atomic<std::uint64_t> read{0};  // the bytes the reader has put in place
  std::atomic<bool> lost{false};       // the file was emptied or could not be read
  std::atomic<bool> stop{false};
  std::atomic<bool> through{false};  // the reader touches nothing of the delivery's any more
  std::thread reader;

  Delivery(JSCContext* context, JSCValue* entry, JSCValue* answer, char* data, std::uint64_t number, std::uint64_t size, int fd)
      : context(context), entry(entry), answer(answer), data(data), number(number), size(size), fd(fd) {
    try {
      reader = std::thread([this] { read_file(); });
    } catch (const std::system_error&) {
      lost = true;  // no thread to read it: the page is told the answer is lost
    }
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() {
    // The reader writes into the buffer: it ends before the buffer may go. A reader that is
    // through with the delivery is left to close the file on its own, as that close can take a
    // fifth of a second and the page's thread would wait for it here.
    stop = true;
    if (reader.joinable()) {
      if (through.load(std::memory_order_acquire))
        reader.detach();
      else
        reader.join();
    }
    if (fd >= 0) ::close(fd);
    g_object_unref(answer);
    g_object_unref(entry);
    g_object_unref(context);
  }

  // The reader's thread: the file into the buffer, no further than the file's size, which the
  // program moves past a piece only once the piece is written; an empty file is an answer lost
  // on the way.
  void read_file() {
    read_pieces();
    // The file's last holder is most often this process, and its close frees the whole answer's
    // memory in the kernel (a fifth of a second for 900 MB): here, not on the page's thread,
    // and after the last touch of the delivery, which may be gone by then.
    const int file = fd;
    fd = -1;
    through.store(true, std::memory_order_release);
    ::close(file);
  }
  void read_pieces() {
    std::uint64_t done = 0;
    while (done < size && !stop) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_size == 0) {
        lost = true;
        return;
      }
      const auto there = std::min(static_cast<std::uint64_t>(st.st_size), size);
      if (there <= done) {
        ::usleep(500);
        continue;
      }
      const std::uint64_t want = std::min(piece_size, there - done);
      tessalune::core::populate_pages(data + done, want);  // one call, not a fault per page
      for (std::uint64_t got = 0; got < want;) {
        ssize_t n = ::pread(fd, data + done + got, want - got, static_cast<off_t>(done + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          lost = true;
          return;
        }
        got += static_cast<std::uint64_t>(n);
      }
      done += want;
      read.store(done, std::memory_order_release);
    }
  }
};

gboolean deliver_pieces(gpointer data);
void end_delivery(gpointer data);

// Continues the delivery on a short timeout instead of the next idle turn, which would spin.
gboolean wait_a_moment(Delivery* d) {
  constexpr guint retry_ms = 1;
  d->moving = true;
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, retry_ms, deliver_pieces, d, end_delivery);
  return G_SOURCE_REMOVE;
}

// Hands the pieces the reader has put in place to the page, for a few milliseconds per turn of
// the loop; an answer lost on the way is told to the page (a length of -1). The page reads each
// piece's rows as it takes it; a piece it refuses (answers false) is handed over again a moment
// later. A turn is 4 ms at most: the page's garbage collection that a large answer starts ends
// with a pause of its own (7-15 ms at a load of 3-8) in whichever piece is being read then, and
// in a turn of 12 ms the pieces before it in the same turn made that frame 10 ms longer.
gboolean deliver_pieces(gpointer data) {
  constexpr gint64 turn_us = 4000;
  constexpr std::uint64_t first_piece = std::uint64_t{1} << 12;
  auto* d = static_cast<Delivery*>(data);
  const gint64 until = g_get_monotonic_time() + turn_us;
  auto call = [d](double length) {
    auto* r = jsc_value_function_call(d->entry, G_TYPE_DOUBLE, static_cast<double>(d->number), JSC_TYPE_VALUE, d->answer,
                                      G_TYPE_DOUBLE, static_cast<double>(d->at), G_TYPE_DOUBLE, length, G_TYPE_DOUBLE,
                                      static_cast<double>(d->size), G_TYPE_NONE);
    const bool refused = r != nullptr && jsc_value_is_boolean(r) && !jsc_value_to_boolean(r);
    if (r != nullptr) g_object_unref(r);
    return !refused;
  };
  while (d->at < d->size && g_get_monotonic_time() < until) {
    const std::uint64_t read = d->read.load(std::memory_order_acquire);
    if (read <= d->at) {
      if (d->lost) {
        call(-1);
        return G_SOURCE_REMOVE;
      }
      return wait_a_moment(d);
    }
    if (d->at == 0) tessalune::core::stage_mark("mapped");
    // The first piece is a few kilobytes, alone in its turn: it holds the answer's columns, and
    // the page reads the first row, which makes its blocks for all the rows and with the answer's
    // buffer just made starts the page's garbage collection, only from the piece after it (see
    // arrival.ts), so that neither shares a frame with a megabyte of rows read. The pieces after it
    // double up to the full size, as the page's reader is read at its slowest before the engine has
    // compiled it.
    const std::uint64_t length = std::min({Delivery::piece_size, first_piece << std::min(d->handed, 8), read - d->at});
    if (!call(static_cast<double>(length))) return wait_a_moment(d);
    d->at += length;
    if (d->handed++ == 0) break;  // the rest on the next turn, after a frame
  }
  return d->at < d->size ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void end_delivery(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  if (d->moving)
    d->moving = false;
  else
    delete d;
}

// Starts handing the answer in `fd` (taken) to the page's runtime in pieces, a few per turn
// of the loop, so that the page draws frames in between. The pieces are read into a buffer made
// here as the page's own, of the answer's size, which the page takes as the answer once the last
// piece is in: the answer is written once, by the kernel, and never put together again. (The web
// process refuses ArrayBuffers over memory from elsewhere, as its JavaScript heap keeps buffers
// in a cage of their own; and a buffer native code has written can no longer move to a worker,
// so the page reads the pieces on its own thread.) A page that has no runtime (yet)
// gets nothing, and its call then waits as for a lost answer; a page without the memory for the
// answer is told it is lost.
void deliver(WebKitWebPage* page, std::uint64_t number, std::uint64_t size, int fd) {
  // The main frame's context is the page runtime's; WebKit 2.50 marks the getter deprecated
  // without a replacement for the web process side yet.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  auto* frame = webkit_web_page_get_main_frame(page);
  auto* context = webkit_frame_get_js_context(frame);
#pragma GCC diagnostic pop
  auto* entry = jsc_context_get_value(context, "__TESSALUNE_ANSWER__");
  auto* constructor = jsc_context_get_value(context, "ArrayBuffer");
  auto buffer = [&](std::uint64_t bytes) -> JSCValue* {
    auto* made = jsc_value_constructor_call(constructor, G_TYPE_DOUBLE, static_cast<double>(bytes), G_TYPE_NONE);
    if (made != nullptr && jsc_value_is_array_buffer(made)) return made;
    if (made != nullptr) g_object_unref(made);
    jsc_context_clear_exception(context);
    return nullptr;
  };
  JSCValue* answer = nullptr;
  char* data = nullptr;
  gsize length = 0;
  const bool callable = size > 0 && jsc_value_is_function(entry) && jsc_value_is_constructor(constructor);
  if (callable) {
    answer = buffer(size);
    // The buffer's memory stays in the system's small pages. Large pages asked for where the
    // page's buffers lie made a fresh window's first large answer arrive slower and less
    // evenly: 0.15-0.31 s for 88-92 MB against 0.15-0.16 s in small pages, the reading from the
    // memory file alone 0.16-0.24 s against 0.07-0.08 s, as a large page's first write can wait
    // for the system to gather 2 MB of free memory.
    if (answer != nullptr) data = static_cast<char*>(jsc_value_array_buffer_get_data(answer, &length));
  }
  g_object_unref(constructor);
  if (data == nullptr || length != size) {
    if (callable) {
      // Too large for the page's memory: its call fails as lost on the way, not waiting.
      auto* none = jsc_value_new_null(context);
      auto* r = jsc_value_function_call(entry, G_TYPE_DOUBLE, static_cast<double>(number), JSC_TYPE_VALUE, none, G_TYPE_DOUBLE,
                                        0.0, G_TYPE_DOUBLE, -1.0, G_TYPE_DOUBLE, static_cast<double>(size), G_TYPE_NONE);
      if (r != nullptr) g_object_unref(r);
      g_object_unref(none);
    }
    if (answer != nullptr) g_object_unref(answer);
    g_object_unref(entry);
    g_object_unref(context);
    ::close(fd);
    return;
  }
  auto* d = new Delivery(context, entry, answer, data, number, size, fd);
  // At idle priority: at the loop's default one the pieces would hold back the frames and the
  // call's own response until the whole answer was in (measured: the longest frame grew from
  // 0.17 s to 0.62 s for 52 MB).
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, deliver_pieces, d, end_delivery);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), answer_message) != 0) return FALSE;
  auto* params = webkit_user_message_get_parameters(message);
  auto* fds = webkit_user_message_get_fd_list(message);
  if (params == nullptr || fds == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)")) ||
      g_unix_fd_list_get_length(fds) != 1) {
    return TRUE;
  }
  guint64 number = 0, size = 0;
  g_variant_get(params, "(tt)", &number, &size);
  int fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate, ours to close
  if (fd < 0) return TRUE;
  deliver(page, number, size, fd);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(ready_message, nullptr), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
