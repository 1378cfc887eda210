/*
 * Checks the monthly deadline for vacation requests. The day limit comes from the web parameters.
 * ValidaDataLimite places it in the month asked for, or in the current month, and clamps it to
 * that month's length. It adds an error to a fresh response when today is past that day; the date
 * overload feeds the text one.
 */
#include "api/providers/Providers.Solicitacoes.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <tuple>

#include "api/providers/Providers.Types.Meses.h"
#include "framework/params/param_values.h"
#include "framework/response/Server.Response.h"
#include "framework/utils/text_utils.h"
#include "platform/rtl/date_time.h"

namespace qxb {
namespace {

int read_whole_number(const std::string& text) {
  return static_cast<int>(read_integer(text, INT_MIN, INT_MAX));
}

// Uses the std::chrono calendar, so leap years are handled: February of a leap year gives 29.
int last_day_of(int year, int month) {
  using namespace std::chrono;
  const year_month_day_last last{std::chrono::year{year} / std::chrono::month{unsigned(month)} /
                                 std::chrono::last};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

}  // namespace

TSolicitacoes::TSolicitacoes(TWebParams& AWebParams) : FWebParams(AWebParams) {}

std::shared_ptr<IResponse> TSolicitacoes::ValidaDataLimite(const std::string& AMes,
                                                           const std::string& AAno) {
  auto result = TResponse::New();
  const int limit = FWebParams.DiaLimiteSolicitacaoFerias();
  // A limit of 0 turns the check off, and the empty response passes every month.
  if (limit == 0) return result;

  const rtl::DateTime now = rtl::Now();
  int month = now.month;
  int year = now.year;
  const std::string month_text = text::trim(AMes);
  const std::string year_text = text::trim(AAno);
  // The month and year are used only when both are given after trimming; one alone is ignored and
  // the current month and year stand.
  if (!month_text.empty() && !year_text.empty()) {
    month = read_whole_number(month_text);
    if (month < 1 || month > 12) {
      result->AddError("Informe um mês de 1 a 12!");
      return result;
    }
    year = read_whole_number(year_text);
  }
  // The deadline is a real date of the payroll calendar (years 1 to 9999); a year or a limit
  // that gives none is a conversion error, like any other malformed date text.
  const bool valid_year = year >= 1 && year <= 9999;
  // A limit of 31 in a 30-day month becomes 30; when the year is out of range, the limit itself
  // goes into the message.
  const int day = valid_year ? std::min(limit, last_day_of(year, month)) : limit;
  if (!valid_year || day < 1) {
    char written[48];
    std::snprintf(written, sizeof written, "%d/%d/%d", day, month, year);
    throw EConvertError(std::string("'") + written + "' is not a valid date");
  }

  // The deadline day itself still passes: with a limit of 15, a request on the 15th of that month
  // is accepted and one on the 16th refused.
  const bool closed = std::tie(now.year, now.month, now.day) > std::tie(year, month, day);
  if (closed) {
    result->AddError("Solicitações para o mês de " +
                     text::lower(TMesesHelper::ToString(static_cast<TMeses>(month - 1))) +
                     " foram encerradas dia " + std::to_string(day));
  }
  return result;
}

std::shared_ptr<IResponse> TSolicitacoes::ValidaDataLimite(const db::Date& AData) {
  // Only the month and year of the date count; its day is ignored.
  return ValidaDataLimite(std::to_string(AData.month), std::to_string(AData.year));
}

}  // namespace qxb
