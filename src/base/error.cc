/*
 * Implements Error as a chain of immutable shared nodes. Each node stores its complete message, so
 * Message never walks the chain. The cause link exists only for Errno and Is.
 */
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace tarvo {

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), 0, nullptr})) {}

Error Error::Wrap(std::string_view context, const Error& cause) {
  // Returning cause itself keeps its node, so Is on the result still matches the same sentinel.
  if (context.empty()) return cause;
  std::string text(context);
  text += ": ";
  text += cause.Message();
  return Error(std::make_shared<const Node>(Node{std::move(text), 0, cause.node_}));
}

Error Error::WithOutput(const Error& cause, std::string_view output) {
  std::string text = cause.Message();
  text += ": ";
  text += output;
  // The new node links to cause's node rather than copying it, so Errno and Is still reach
  // everything below.
  return Error(std::make_shared<const Node>(Node{std::move(text), 0, cause.node_}));
}

Error Error::FromErrno(std::string_view op, int err) {
  std::string text(op);
  if (!text.empty()) text += ": ";
  text += ErrnoText(err);
  return Error(std::make_shared<const Node>(Node{std::move(text), err, nullptr}));
}

int Error::Errno() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Searches from the outermost node inward, so the errno nearest the top of the chain wins.
    if (n->err != 0) return n->err;
  }
  return 0;
}

bool Error::Is(const Error& sentinel) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Nodes are compared by identity, not text: two errors with equal messages do not match.
    if (n == sentinel.node_.get()) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Only the first byte is lowered: "No such file or directory" becomes "no such file or
  // directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace tarvo
