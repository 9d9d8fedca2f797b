#pragma once
// Error values with wrapped causes, carried in std::expected. Nothing throws across modules.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo {

// An immutable error: its full text plus the chain of causes it wraps. Copies share the chain.
class Error {
 public:
  // A new error with the given text and no cause. Also serves as a sentinel: keep one
  // instance and find it in a chain with Is().
  explicit Error(std::string message);

  // "context: <cause>". An empty context returns the cause unchanged.
  static Error Wrap(std::string_view context, const Error& cause);
  // "<cause>: <output>", for a tool's trimmed output appended to its failure.
  static Error WithOutput(const Error& cause, std::string_view output);
  // "op: <system text>" keeping the errno, so Errno() can answer "does it not exist" anywhere
  // up the chain. An empty op gives the system text alone.
  static Error FromErrno(std::string_view op, int err);

  const std::string& Message() const { return node_->text; }
  // The first errno found down the chain, 0 when none.
  int Errno() const;
  // Whether this error or any error it wraps is the given sentinel instance.
  bool Is(const Error& sentinel) const;

 private:
  struct Node {
    std::string text;
    int err = 0;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Expected = std::expected<T, Error>;
using Status = Expected<void>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }
inline std::unexpected<Error> FailErrno(std::string_view op, int err) {
  return std::unexpected(Error::FromErrno(op, err));
}
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& cause) {
  return std::unexpected(Error::Wrap(context, cause));
}

// The system's text for an errno value, lower-case first letter ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace tarvo

#define TARVO_CONCAT_INNER_(a, b) a##b
#define TARVO_CONCAT_(a, b) TARVO_CONCAT_INNER_(a, b)

// Returns the error of `expr`, wrapped with `context` ("" keeps it unchanged).
#define TARVO_RETURN_IF_ERROR(expr, context)                                      \
  do {                                                                            \
    auto tarvo_status_ = (expr);                                                  \
    if (!tarvo_status_) {                                                         \
      return ::std::unexpected(::tarvo::Error::Wrap((context), tarvo_status_.error())); \
    }                                                                             \
  } while (false)

#define TARVO_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr, context)             \
  auto tmp = (expr);                                                      \
  if (!tmp) {                                                             \
    return ::std::unexpected(::tarvo::Error::Wrap((context), tmp.error())); \
  }                                                                       \
  lhs = std::move(*tmp)

// Assigns the value of `expr` to `lhs` or returns its error wrapped with `context`.
#define TARVO_ASSIGN_OR_RETURN(lhs, expr, context) \
  TARVO_ASSIGN_OR_RETURN_IMPL_(TARVO_CONCAT_(tarvo_expected_, __LINE__), lhs, expr, context)
