/*
 * Checks a command's arguments, runs its body and sees that the invocation gets a single answer.
 * The router finds the entry by name, runs check_arguments and only then passes the body a
 * Responder, whose copies share one State. The first resolve or reject claims that State and
 * delivers the reply; if the last copy goes away unclaimed, the State's destructor delivers a
 * failure instead. reply_text turns a reply into JSON text.
 */
#include "webshell/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/translate.h"

namespace vt::webshell {
namespace {

// JSON integers may be stored as signed or unsigned, so both are handled. The sign is tested
// before the cast, since -1 would turn into 18446744073709551615 and pass as a U64. Floating-point
// values are refused, even 5.0.
bool fits_unsigned(const nlohmann::json& value, std::uint64_t largest) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= largest;
  if (value.is_number_integer()) {
    const std::int64_t number = value.get<std::int64_t>();
    return number >= 0 && static_cast<std::uint64_t>(number) <= largest;
  }
  return false;
}

bool fits_signed(const nlohmann::json& value) {
  // Unsigned values go first because is_number_integer() is true for them too: 9223372036854775808
  // would pass there although it is one above the signed maximum.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::U8: return fits_unsigned(value, 255);
    case ArgType::U32: return fits_unsigned(value, std::numeric_limits<std::uint32_t>::max());
    case ArgType::U64: return fits_unsigned(value, std::numeric_limits<std::uint64_t>::max());
    case ArgType::I64: return fits_signed(value);
    case ArgType::StringArray:
      // An empty array passes, as no element breaks the rule.
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
    case ArgType::I64Array:
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return fits_signed(v); });
    case ArgType::String: return value.is_string();
    // Wider than I64: it also accepts unsigned values above the signed maximum.
    case ArgType::Integer: return value.is_number_integer();
    case ArgType::Number: return value.is_number();
    case ArgType::Boolean: return value.is_boolean();
    case ArgType::Object: return value.is_object();
    case ArgType::Array: return value.is_array();
    case ArgType::Any: return true;
    case ArgType::Present: return true;
  }
  return false;
}

std::string type_name(ArgType type) {
  switch (type) {
    case ArgType::String: return tr("строка");
    case ArgType::Integer: return tr("целое число");
    case ArgType::Number: return tr("число");
    case ArgType::Boolean: return tr("логическое значение");
    case ArgType::Object: return tr("объект");
    case ArgType::Array: return tr("массив");
    case ArgType::Any:
    case ArgType::Present: return tr("значение");
    case ArgType::U8: return tr("целое число от 0 до 255");
    case ArgType::U32: return tr("целое число от 0 до 4294967295");
    case ArgType::U64: return tr("целое число от 0 до 18446744073709551615");
    case ArgType::I64: return tr("целое число со знаком (64 бита)");
    case ArgType::StringArray: return tr("массив строк");
    case ArgType::I64Array: return tr("массив целых чисел");
  }
  return {};
}

}  // namespace

struct Responder::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> answered{false};

  // The exchange is atomic, so when two threads answer at once exactly one sees false and
  // delivers.
  bool claim() { return !answered.exchange(true); }

  // Runs on whichever thread drops the last copy, so the deliver function must cope with being
  // called there. No other holder is left by then, and a plain load is enough.
  ~State() {
    if (!answered.load() && deliver) {
      deliver(Reply{false, nullptr,
                    tr("Команда {command} завершилась без ответа", {{"command", command}})});
    }
  }
};

std::string reply_text(const Reply& reply) {
  nlohmann::ordered_json text = nlohmann::ordered_json::object();
  text["ok"] = reply.ok;
  if (reply.ok) {
    text["v"] = reply.value;
  } else {
    text["e"] = reply.error;
  }
  // Invalid UTF-8 in a reply must not abort the program: it is replaced, not thrown.
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Responder::Responder(std::string command, Deliver deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::resolve(nlohmann::ordered_json value) const {
  if (state_->claim()) state_->deliver(Reply{true, std::move(value), {}});
}

void Responder::reject(std::string message) const {
  if (state_->claim()) state_->deliver(Reply{false, nullptr, std::move(message)});
}

void Responder::answer(Result<nlohmann::json> result) const {
  if (result) {
    resolve(std::move(*result));
  } else {
    // Only the message goes on to the page; the failure's kind is dropped here.
    reject(result.error());
  }
}

bool Responder::answered() const { return state_->answered.load(); }

Status check_arguments(const Invocation& invocation, const std::vector<ArgSpec>& specs) {
  // Stops at the first argument that fails, in declared order. Arguments that no spec names are
  // not looked at.
  for (const ArgSpec& spec : specs) {
    const nlohmann::json* value = nullptr;
    // With anything but an object every argument counts as missing, so only commands whose specs
    // are all optional get through.
    if (invocation.args.is_object()) {
      auto it = invocation.args.find(spec.name);
      if (it != invocation.args.end()) value = &*it;
    }
    // A value that may be null still has to be given: null is a value the body passes on.
    const bool absent = value == nullptr || (value->is_null() && spec.type != ArgType::Present);
    // A body may therefore find an optional argument either missing or null. For {"a":null}, a
    // required Any is reported as missing, while a required Present passes.
    if (absent && spec.optional) continue;
    if (absent) {
      return fail(tr("Команда {command}: не хватает аргумента {name}",
                           {{"command", invocation.command}, {"name", spec.name}}),
                  FailureKind::InvalidArgument);
    }
    if (!has_type(*value, spec.type)) {
      return fail(tr("Команда {command}: аргумент {name} должен быть: {type}",
                           {{"command", invocation.command},
                            {"name", spec.name},
                            {"type", type_name(spec.type)}}),
                  FailureKind::InvalidArgument);
    }
  }
  return ok();
}

void CommandRouter::add(std::string name, std::vector<ArgSpec> args, Body body) {
  // Adding a name again replaces its earlier entry. No lock guards the map, so adding has to be
  // finished before calls come in from other threads.
  entries_[std::move(name)] = Entry{std::move(args), std::move(body)};
}

void CommandRouter::add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body) {
  add(std::move(name), std::move(args),
      [body = std::move(body)](const Invocation& invocation, Responder responder) {
        // The answer is given before the handler returns, on the thread that called it.
        responder.answer(body(invocation));
      });
}

void CommandRouter::operator()(Invocation invocation, Responder responder) const {
  auto it = entries_.find(invocation.command);
  if (it == entries_.end()) {
    responder.reject(tr("Команда {command} не найдена", {{"command", invocation.command}}));
    return;
  }
  if (Status checked = check_arguments(invocation, it->second.args); !checked) {
    responder.reject(checked.error());
    return;
  }
  // The responder is moved, so no copy stays here: a body that neither answers nor keeps one
  // triggers the State's failure reply. The invocation is a local passed by reference, so a body
  // that answers later must copy what it still needs.
  it->second.body(invocation, std::move(responder));
}

}  // namespace vt::webshell
