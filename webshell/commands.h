// Program commands as the shell hands them over: one invocation from a page, answered exactly
// once through its Responder (at once, or later from any thread), and a router that checks the
// declared arguments before a command's body runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::webshell {

struct Invocation {
  std::string command;
  nlohmann::json args = nlohmann::json::object();  // the argument object (empty with a raw body)
  std::string body;                                 // raw bytes, when the page sent bytes
  bool raw = false;                                 // true when `body` is what the page sent
  std::string window;                               // label of the calling window
  std::string origin;                               // origin of the calling page
};

struct Reply {
  bool ok = true;
  nlohmann::ordered_json value;  // the result, when ok; members keep the order the body gave
  std::string error;     // the translated text the page's promise rejects with, when not ok
};

// The text a page receives for a reply: {"ok":true,"v":value} or {"ok":false,"e":message},
// compact, with the value's members in the order the command built them.
std::string reply_text(const Reply& reply);

// Answers one invocation. Copies share one answer: the first resolve or reject wins and the
// rest are ignored. When the last copy goes away unanswered the page is told so, so that no
// promise waits forever.
class Responder {
 public:
  using Deliver = std::function<void(Reply)>;
  Responder(std::string command, Deliver deliver);

  void resolve(nlohmann::ordered_json value) const;
  void reject(std::string message) const;
  void reject(const Failure& failure) const { reject(failure.message); }
  // Passes a result on: its value, or its failure's text.
  void answer(Result<nlohmann::json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using CommandHandler = std::function<void(Invocation, Responder)>;

// Integer kinds take only numbers written without a fraction or an exponent, within their range.
enum class ArgType {
  String,
  Integer,  // any integer that JSON reading keeps exact (signed or unsigned 64-bit)
  Number,
  Boolean,
  Object,
  Array,
  Any,
  Present,  // any value, null included, but the key must be there
  U8,
  U32,
  U64,
  I64,
  StringArray,  // an array whose every element is a string
  I64Array,     // an array whose every element is a signed 64-bit integer
};

struct ArgSpec {
  std::string name;
  ArgType type = ArgType::Any;
  bool optional = false;  // may be missing or null
};

// Maps command names to bodies. As a CommandHandler it rejects an unknown name with a
// not-found text and a missing or mistyped argument with an argument error, before any body.
class CommandRouter {
 public:
  using Body = std::function<void(const Invocation&, Responder)>;
  using SyncBody = std::function<Result<nlohmann::json>(const Invocation&)>;

  void add(std::string name, std::vector<ArgSpec> args, Body body);
  void add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body);

  void operator()(Invocation invocation, Responder responder) const;

  // Whether a body was added under `name`.
  bool serves(std::string_view name) const { return entries_.find(name) != entries_.end(); }

 private:
  struct Entry {
    std::vector<ArgSpec> args;
    Body body;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// The check the router makes, for handlers that route by themselves.
Status check_arguments(const Invocation& invocation, const std::vector<ArgSpec>& specs);

}  // namespace vt::webshell
