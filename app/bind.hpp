#pragma once
// Command bodies as declarations. Most bodies have one shape: read a state, read the
// arguments in the order the page sends them (the first failure ends the call with its text,
// before anything is touched), run one job, and turn its result into the answer. A table line
// says all of that with a binder, and the body is the job alone:
//
//   async_command("rename_query",
//                 bind_async<&client::Client::rename_query, answer::Done,   // job, answer form
//                            State<client::Client, "client">,               // what it reads,
//                            Arg<read_string_arg, "qid">,                   // in order
//                            Arg<read_string_arg, "name">>),
//
// The job is called with each read in order: a state as a reference to the shared object
// (the binder holds the object while the job runs), the window's label and the arguments as
// values it may take. A job that answers a Task (an engine call) is awaited where the command
// runs; any other job (a local-store call, which blocks) runs on the store's own pool.
//
// A body that does more than one job (a download with its progress, a delete that closes
// windows) stays written out, with TS_STATE and TS_ARG (app/args.hpp).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/client/blocking.hpp"
#include "app/invocation.hpp"

namespace tessalune::app {

// A key written in a template argument: `State<Client, "client">`.
template <std::size_t N>
struct Key {
  char text[N];
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The shared state of type T; `key` names it in the error text of a state never registered.
template <class T, Key key>
struct State {
  using type = std::shared_ptr<T>;
  static Result<type, std::string> read(const Invocation& in) { return in.state<T>(key.view()); }
  static T& pass(type& held) { return *held; }
};

// The calling window's label (it is always there).
struct Window {
  using type = std::string;
  static Result<type, std::string> read(const Invocation& in) { return in.window_label(); }
  static type&& pass(type& held) { return std::move(held); }
};

// The argument under `key`, read by `reader` (one of app/args.hpp's readers).
template <auto reader, Key key>
struct Arg {
  using type = typename std::invoke_result_t<decltype(reader), const Invocation&, std::string_view>::value_type;
  static Result<type, std::string> read(const Invocation& in) { return reader(in, key.view()); }
  static type&& pass(type& held) { return std::move(held); }
};

// The answer forms: how a job's result goes to the page.
namespace answer {

// A local-store result: nothing (null) on success, else the error's display text.
struct Done {
  template <class R>
  static Answer of(const R& r) {
    if (!r) return failure_text(r.error().display());
    return json_null();
  }
};

// A local-store text, as a JSON string.
struct Text {
  template <class R>
  static Answer of(const R& r) {
    if (!r) return failure_text(r.error().display());
    return json_text(*r);
  }
};

// A local-store row id, as a JSON number.
struct Id {
  template <class R>
  static Answer of(const R& r) {
    if (!r) return failure_text(r.error().display());
    return Answer::json(std::to_string(*r));
  }
};

// A local-store value, as the JSON text `write` makes of it.
template <auto write>
struct Json {
  template <class R>
  static Answer of(const R& r) {
    if (!r) return failure_text(r.error().display());
    return Answer::json(write(*r));
  }
};

// A local-store JSON text, as it is.
struct Raw {
  template <class R>
  static Answer of(const R& r) {
    if (!r) return failure_text(r.error().display());
    return Answer::json(*r);
  }
};

// The engine layer's answer: its JSON text on success, its error's JSON string on failure.
struct Engine {
  template <class R>
  static Answer of(R r) {
    if (!r) return Answer::failure(std::move(r.error()));
    return Answer::json(std::move(*r));
  }
};

// The engine layer's answer as bytes (a binary result block, or its blocks of rows).
struct EngineBytes {
  template <class R>
  static Answer of(R r) {
    if (!r) return Answer::failure(std::move(r.error()));
    return Answer::bytes(std::move(*r));
  }
};

}  // namespace answer

namespace detail {

template <class T>
struct is_task : std::false_type {};
template <class T>
struct is_task<Task<T>> : std::true_type {};

// Every read in order; the first that fails ends the reading with its text.
template <class... Reads>
Result<std::tuple<typename Reads::type...>, std::string> read_all(const Invocation& in) {
  std::tuple<std::optional<typename Reads::type>...> slots;
  std::string error;
  bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t At>(std::integral_constant<std::size_t, At>) {
      using Read = std::tuple_element_t<At, std::tuple<Reads...>>;
      auto value = Read::read(in);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<At>(slots).emplace(std::move(*value));
      return true;
    };
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::index_sequence_for<Reads...>{});
  if (!read) return Unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename Reads::type...>(std::move(*slot)...); }, slots);
}

template <auto job, class... Reads, std::size_t... I>
decltype(auto) call(std::tuple<typename Reads::type...>& values, std::index_sequence<I...>) {
  return std::invoke(job, Reads::pass(std::get<I>(values))...);
}

template <auto job, class... Reads>
decltype(auto) call(std::tuple<typename Reads::type...>& values) {
  return call<job, Reads...>(values, std::index_sequence_for<Reads...>{});
}

}  // namespace detail

// An asynchronous body: reads, then `job` (awaited, or run on the store's pool), then `Form`.
template <auto job, class Form, class... Reads>
Task<Answer> bind_async(Invocation in) {
  auto values = detail::read_all<Reads...>(in);
  if (!values) co_return failure_text(values.error());
  // Built as a named job and moved in: g++ 12 destroys a temporary lambda handed straight to
  // a coroutine's by-value parameter twice.
  auto run = [held = std::move(*values)]() mutable { return detail::call<job, Reads...>(held); };
  if constexpr (detail::is_task<std::invoke_result_t<decltype(run)&>>::value) {
    co_return Form::of(co_await run());
  } else {
    co_return Form::of(co_await client::on_blocking_pool(std::move(run)));
  }
}

// A synchronous body: reads, then `job` on the calling thread, then `Form`.
template <auto job, class Form, class... Reads>
Answer bind_sync(Invocation& in) {
  auto values = detail::read_all<Reads...>(in);
  if (!values) return failure_text(values.error());
  return Form::of(detail::call<job, Reads...>(*values));
}

}  // namespace tessalune::app
