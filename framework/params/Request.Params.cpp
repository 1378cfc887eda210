/*
 * Applies a list request's query keys to one query through the SQL builder. Query and QueryParams
 * bind a query and a parameter map without owning them. Each HandlerParams* call acts only when
 * its key is present: it splits the key's value at ";" and each entry at ",", drops the entries
 * that fail the checks and hands the rest to the builder as filters or orderings. Anything that
 * needs the query throws "Query is not defined" when none is bound.
 */
#include "framework/params/Request.Params.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "framework/utils/SimNao.Types.h"
#include "framework/utils/text_utils.h"

namespace qxb {

namespace {

// The row limit used when "limit" is absent, blank or not an integer.
constexpr int kDefaultLimit = 50;

// Cut at every separator; an empty text gives nothing, a separator at the end a last empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  return text.empty() ? std::vector<std::string>() : text::split(text, separator);
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? std::string(1, separator) : "") + parts[i];
  return text;
}

using text::iequals;

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A "$" is allowed only after the first character, so "_X$1" passes while "1X" and "" fail.
bool is_identifier(const std::string& s) {
  if (s.empty() || !(ascii_letter(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '$';
  });
}

// Reads the whole text as an int, allowing one leading "+": "+20" gives 20, while "", "+", "12x"
// or a value beyond the int range give `fallback`.
int integer_or(const std::string& text, int fallback) {
  int n = 0;
  const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, n);
  return ec == std::errc() && ptr == end && begin != end ? n : fallback;
}

bool remove_first(std::vector<std::string>& list, const std::string& item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// A range whose two ends are the same value, "ge" v with "le" v, selects exactly "eq" v. Only the
// inclusive pair merges: "gt" v with "lt" v selects nothing, which "eq" would change.
std::vector<std::string> merge_ranges(const std::vector<std::string>& entries) {
  std::vector<std::string> working = entries;
  for (const std::string& entry : entries) {
    if (std::find(working.begin(), working.end(), entry) == working.end()) continue;
    auto parts = split(entry, ',');
    if (parts.size() < 3) continue;
    std::string counterpart;
    // A page asks for a single value as a closed or an open range with equal bounds.
    if (parts[1] == "ge") counterpart = "le";
    if (parts[1] == "le") counterpart = "ge";
    if (parts[1] == "gt") counterpart = "lt";
    if (parts[1] == "lt") counterpart = "gt";
    if (counterpart.empty()) continue;
    // Example: "NOME,ge,5" finds "NOME,le,5", both are removed and "NOME,eq,5" is appended, so
    // merged entries move to the end of the list. An entry without its counterpart stays as it
    // was.
    if (!remove_first(working, parts[0] + "," + counterpart + "," + parts[2])) continue;
    remove_first(working, entry);
    working.push_back(parts[0] + ",eq," + parts[2]);
  }
  return working;
}

// The operator comes from the second part (IGUAL when there is none) and the values from the rest:
// "NOME,in,A,B" gives the values A and B.
TFilter filter_of(const std::vector<std::string>& parts) {
  TFilter filter;
  filter.Condition =
      parts.size() > 1 ? TCondicaoFiltroHelper::FromString(parts[1]) : TCondicaoFiltro::IGUAL;
  if (parts.size() > 2) filter.Filters.assign(parts.begin() + 2, parts.end());
  return filter;
}

}  // namespace

// Only the first "." splits, so "T.A.B" fails because "A.B" is no identifier, and "T." and ".A"
// fail on their empty side.
bool is_column_reference(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return is_identifier(name);
  return is_identifier(name.substr(0, dot)) && is_identifier(name.substr(dot + 1));
}

std::shared_ptr<IParamsHandler> TParamsHandler::New(FilterDictionaryMaker dictionary) {
  return std::make_shared<TParamsHandler>(std::move(dictionary));
}

TParamsHandler::TParamsHandler(FilterDictionaryMaker dictionary)
    : FSQLHandler(nullptr, std::move(dictionary)) {}

IParamsHandler& TParamsHandler::Query(db::Query& query) {
  FQuery = &query;
  return *this;
}

IParamsHandler& TParamsHandler::QueryParams(TQueryParams& params) {
  FQueryParams = &params;
  return *this;
}

const std::string* TParamsHandler::value_of(const std::string& key) const {
  if (!FQueryParams) return nullptr;
  auto it = FQueryParams->find(key);
  return it == FQueryParams->end() ? nullptr : &it->second;
}

db::Query& TParamsHandler::query() {
  if (!FQuery) throw std::runtime_error("Query is not defined");
  return *FQuery;
}

// Returns false and touches nothing when the key is absent, so an absent key never needs a query.
// Otherwise each switch follows only whether its own key is present, and the builder is bound to
// the current query.
bool TParamsHandler::take_switches(const std::string& key) {
  if (!value_of(key)) return false;
  FSQLHandler.SetGenerateFilterDescription(value_of("x-generate-filter-description") != nullptr)
      .SetFindDataType(value_of("x-find-data-type") != nullptr)
      .SetQuery(&query());
  return true;
}

IParamsHandler& TParamsHandler::SetPagination() {
  const std::string* ignore = value_of("ignore-pagination");
  // Only the value TSimNaoHelper::ToChar gives for Sim skips paging. Otherwise the options are
  // reset on every call, so a second call keeps no earlier values.
  if (ignore && !text::is_blank(*ignore) && *ignore == TSimNaoHelper::ToChar(TSimNao::Sim))
    return *this;
  db::FetchOptions& fetch = query().Fetch();
  fetch.RecsMax = fetch.RowsetSize = kDefaultLimit;
  fetch.RecsSkip = 0;
  if (const std::string* limit = value_of("limit"); limit && !text::is_blank(*limit))
    fetch.RecsMax = fetch.RowsetSize = integer_or(*limit, kDefaultLimit);
  if (const std::string* offset = value_of("offset"); offset && !text::is_blank(*offset))
    fetch.RecsSkip = integer_or(*offset, 0);
  return *this;
}

IParamsHandler& TParamsHandler::InjectSQL(bool value) {
  FSQLHandler.SetInjectSQL(value);
  return *this;
}

IParamsHandler& TParamsHandler::HandlerParamsFields() { return HandlerParamsFields("fields"); }

IParamsHandler& TParamsHandler::HandlerParamsFields(const std::string& param_name) {
  if (!take_switches(param_name)) return *this;
  // Ranges are merged first. Entries without a column reference are skipped before a made name is
  // taken, so the counter advances only for filters handed to the builder.
  for (const std::string& entry : merge_ranges(split(*value_of(param_name), ';'))) {
    auto parts = split(entry, ',');
    if (parts.empty() || !is_column_reference(parts[0])) continue;
    TFilter filter = filter_of(parts);
    filter.FieldName = parts[0];
    filter.MacroField = FSQLHandler.GetMacroName(parts[0]);
    FSQLHandler.AddFilter(std::move(filter));
  }
  return *this;
}

IParamsHandler& TParamsHandler::HandlerParamsCommands() {
  return HandlerParamsCommands("commands");
}

IParamsHandler& TParamsHandler::HandlerParamsCommands(const std::string& param_name) {
  if (!take_switches(param_name)) return *this;
  for (const std::string& entry : split(*value_of(param_name), ';')) {
    auto parts = split(entry, ',');
    if (parts.empty() || text::is_blank(parts[0])) continue;
    // A blank or unknown id is skipped. The stored SQL becomes the filter's field, and the made
    // names COMMAND_n share one counter with the "fields" names.
    std::string sql = FSQLHandler.GetSQLCommand(parts[0]);
    if (text::is_blank(sql)) continue;
    TFilter filter = filter_of(parts);
    filter.FieldId = parts[0];
    filter.FieldName = std::move(sql);
    filter.MacroField = FSQLHandler.GetMacroName("COMMAND");
    FSQLHandler.AddFilter(std::move(filter));
  }
  return *this;
}

IParamsHandler& TParamsHandler::HandlerParamsSort() { return HandlerParamsSort("sort", ""); }

IParamsHandler& TParamsHandler::HandlerParamsSort(const std::string& param_name,
                                                  const std::string& query_name) {
  if (!take_switches(param_name)) return *this;
  const std::string prefix = query_name + ".";
  for (const std::string& entry : split(*value_of(param_name), ';')) {
    if (query_name.empty()) {
      apply_sort_entry(entry);
    } else if (entry.size() > prefix.size() && iequals(entry.substr(0, prefix.size()), prefix)) {
      apply_sort_entry(entry.substr(prefix.size()));
      std::string& stored = (*FQueryParams)[param_name];
      auto rest = split(stored, ';');
      std::erase_if(rest, [&](const std::string& e) { return iequals(e, entry); });
      stored = join(rest, ';');
    }
  }
  return *this;
}

void TParamsHandler::apply_sort_entry(const std::string& entry) {
  TOrdenation ordenation;
  ordenation.FieldName = entry;
  // Any ",asc" or ",desc" makes the entry directed: "NOME,desc" gives NOME and desc, while
  // "NOME,ascending" is dropped. "NOME" alone orders with no direction, and "NOME,x" fails the
  // column check.
  const bool directed =
      entry.find(",asc") != std::string::npos || entry.find(",desc") != std::string::npos;
  if (directed) {
    auto parts = split(entry, ',');
    ordenation.FieldName = parts.front();
    ordenation.Ordenation = parts.back();
    if (ordenation.Ordenation != "asc" && ordenation.Ordenation != "desc") return;
  }
  if (!is_column_reference(ordenation.FieldName)) return;
  ordenation.MacroField = FSQLHandler.GetMacroName(ordenation.FieldName);
  FSQLHandler.SetQuery(&query()).AddOrdenation(ordenation);
}

IParamsHandler& TParamsHandler::HandlerParamsSortByQueryName() {
  return HandlerParamsSort("sort", query().Name());
}

IParamsHandler& TParamsHandler::HandlerParams() { return HandlerParams(nullptr); }

IParamsHandler& TParamsHandler::HandlerParams(const TSortedCallback& before_sorted) {
  HandlerParamsFields("fields");
  HandlerParamsCommands("commands");
  // The callback runs before "sort" is read, so any change it makes to the map's sort value takes
  // effect. It runs only when a parameter map is bound.
  if (before_sorted && FQueryParams) before_sorted(*FQueryParams, query());
  return HandlerParamsSort("sort", "");
}

std::string TParamsHandler::GetFilterDescription() { return FSQLHandler.GetFilterDescription(); }

db::Query& TParamsHandler::Open() {
  query().Open();
  return query();
}

}  // namespace qxb
