#include "platform/rtl/format_settings.h"

namespace qxb::rtl {

// Built once on the first call; C++ makes initialization of a function-local static thread-safe.
// Designated initializers must follow the member order of FormatSettings, so a new field must be
// placed to match. Day names start at Sunday to line up with DayOfWeek.
const FormatSettings& regional_settings() {
  static const FormatSettings settings{
      .ShortDateFormat = "dd/mm/yyyy",
      .LongTimeFormat = "hh:mm:ss",
      .DateSeparator = '/',
      .TimeSeparator = ':',
      .DecimalSeparator = ',',
      .ThousandSeparator = '.',
      .LongMonthNames = {"Janeiro", "Fevereiro", "Março", "Abril", "Maio", "Junho", "Julho",
                         "Agosto", "Setembro", "Outubro", "Novembro", "Dezembro"},
      .ShortMonthNames = {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out",
                          "nov", "dez"},
      .LongDayNames = {"Domingo", "Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira",
                       "Sexta-feira", "Sábado"},
      .ShortDayNames = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"},
  };
  return settings;
}

}  // namespace qxb::rtl
