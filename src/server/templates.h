#pragma once
// The page templates built into the program: every "*.html" file of the asset tree, parsed
// once, with HTML escaping of every value by default. A page is executed by its file name.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo::server {

// The values handed to a page: text, a truth value, or a record of named values (reached in
// a template with dotted names such as "Mascot.Enabled").
class PageData {
 public:
  PageData() = default;
  PageData(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}  // NOLINT
  PageData(const char* text) : kind_(Kind::kText), text_(text) {}             // NOLINT
  PageData(bool value) : kind_(Kind::kBool), flag_(value) {}                  // NOLINT

  // Turns this value into a record (if it is not one) and sets a field.
  PageData& Set(std::string name, PageData value);

  enum class Kind { kRecord, kText, kBool };
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool flag() const { return flag_; }
  const std::map<std::string, PageData>& fields() const { return fields_; }

 private:
  Kind kind_ = Kind::kRecord;
  std::string text_;
  bool flag_ = false;
  std::map<std::string, PageData> fields_;
};

// Parses every template; the program stops at start-up when this fails.
[[nodiscard]] Status CheckTemplates();

// Executes the template with this file name. A missing template or a failure while executing
// gives whatever was produced (possibly nothing), as pages are written straight out.
std::string RenderPage(std::string_view name, const PageData& data);

}  // namespace tarvo::server
