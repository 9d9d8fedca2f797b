#include "server/templates.h"

#include <kainjow/mustache.hpp>
#include <memory>
#include <mutex>

#include "server/assets/embedded.h"

namespace tarvo::server {
namespace {

namespace mst = kainjow::mustache;

struct TemplateSet {
  // The library's render is not documented as safe to run concurrently on one template.
  std::mutex renderMu;  // held while any template renders
  std::map<std::string, std::unique_ptr<mst::mustache>, std::less<>> pages;
  std::string error;  // the first parse failure, empty when all parsed
};

TemplateSet& templateSet() {
  // Built once, read-only afterwards; never destroyed so request threads can use it at exit.
  static TemplateSet* set = [] {
    auto* s = new TemplateSet();
    for (const auto& file : assets::Files()) {
      std::string_view name = file.name;
      if (name.find('/') != std::string_view::npos || !name.ends_with(".html")) continue;
      auto page = std::make_unique<mst::mustache>(std::string(file.data));
      if (!page->is_valid() && s->error.empty()) {
        s->error = "parse template " + std::string(name) + ": " + page->error_message();
      }
      s->pages.emplace(std::string(name), std::move(page));
    }
    return s;
  }();
  return *set;
}

mst::data toData(const PageData& value) {
  switch (value.kind()) {
    case PageData::Kind::kText:
      // An empty text renders as nothing and counts as false in a section, as in Go templates.
      if (value.text().empty()) return mst::data(false);
      return mst::data(value.text());
    case PageData::Kind::kBool:
      return mst::data(value.flag());
    case PageData::Kind::kRecord:
      break;
  }
  mst::data record = mst::data::type::object;
  for (const auto& [name, field] : value.fields()) record.set(name, toData(field));
  return record;
}

}  // namespace

PageData& PageData::Set(std::string name, PageData value) {
  kind_ = Kind::kRecord;
  fields_[std::move(name)] = std::move(value);
  return *this;
}

Status CheckTemplates() {
  const auto& set = templateSet();
  if (!set.error.empty()) return Fail(set.error);
  return {};
}

std::string RenderPage(std::string_view name, const PageData& data) {
  auto& set = templateSet();
  auto it = set.pages.find(name);
  if (it == set.pages.end() || !it->second->is_valid()) return {};
  mst::data values = toData(data);
  std::lock_guard lock(set.renderMu);
  try {
    return it->second->render(values);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace tarvo::server
