/*
 * Checks the rows of a dataset against the required-column rules the dictionary answers. A column
 * counts as missing by is_missing, and its rule fires only when FlagConditionsHold finds that
 * flag_holds is true for every flag of the rule's attribute on the same row. ValidateCurrentRecord
 * moves only the rules' cursor and reports each field in a new response. ValidateAllRecords moves
 * the dataset's own cursor through every row, leaving it at Eof, and adds one joined message per
 * row to the given response.
 */
#include "framework/data/services/Data.Dictionary.h"

#include <stdexcept>

#include "framework/data/services/Data.Dictionary.Types.h"
#include "framework/utils/text_utils.h"
#include "framework/response/Server.Response.h"

namespace qxb {

namespace {

// Characters, not bytes, of UTF-8 text.
size_t char_count(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "ção" is 5 bytes and 3
  // characters.
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

int to_int(const std::string& s) {
  size_t used = 0;
  int value = 0;
  try {
    // std::stoi skips leading spaces and takes a sign, so " 7" and "-3" pass. Leftover text such
    // as "7 " or "12a" fails the check below, and so do empty and out-of-range text, which are
    // caught here.
    value = std::stoi(s, &used);
  } catch (const std::exception&) {
    used = std::string::npos;
  }
  if (used != s.size() || s.empty()) {
    throw std::invalid_argument("'" + s + "' is not a valid integer value");
  }
  return value;
}

bool is_missing(const db::Field& field, const std::string& permite_zero) {
  if (field.IsNull() || text::is_blank(field.AsString())) return true;
  // Example: "0" is missing under permite_zero_aob "N", but present under "S" or any other text. A
  // blank value is caught above, before AsFloat.
  return permite_zero == "N" && field.AsFloat() == 0;
}

bool flag_holds(TTipoFlag kind, const db::Field& field, const std::string& expected) {
  switch (kind) {
    case TTipoFlag::FlagIgual:
      return field.AsString() == expected;
    case TTipoFlag::FlagDiferente:
      return field.AsString() != expected;
    case TTipoFlag::FlagNulo:
      return field.IsNull();
    case TTipoFlag::FlagNaoNulo:
      return !field.IsNull();
    case TTipoFlag::FlagTamanhoIgual:
      // Compares the trimmed character count with the flag value read as an integer, so " abc "
      // has length 3. A negative value converts to a huge size_t and never equals a count.
      return char_count(text::trim(field.AsString())) == static_cast<size_t>(to_int(expected));
    case TTipoFlag::FlagTamanhoDiferente:
      return char_count(text::trim(field.AsString())) != static_cast<size_t>(to_int(expected));
  }
  return false;
}

std::string text_of(const db::Query& rules, const char* column) {
  return rules.FieldByName(column).AsString();
}

}  // namespace

TRequiredField::TRequiredField(IDataDictionaryPtr ADataDictionary)
    : FDataDictionary(std::move(ADataDictionary)) {}

std::shared_ptr<IRequiredField> TRequiredField::New(IDataDictionaryPtr ADataDictionary) {
  return std::make_shared<TRequiredField>(std::move(ADataDictionary));
}

bool TRequiredField::FlagConditionsHold(const db::Value& AAttributeId, db::Query& ADataSet) {
  // A null attribute id becomes "", which to_int rejects with std::invalid_argument.
  int id = to_int(AAttributeId.is_null() ? std::string() : AAttributeId.as_string());
  auto flags = FDataDictionary->GetRequiredAttributeFlags(id);
  for (flags->First(); !flags->Eof(); flags->Next()) {
    const db::Field& tested = ADataSet.FieldByName(text::trim(text_of(*flags, "nome_atr")));
    TTipoFlag kind = StrToTipoFlag(text_of(*flags, "tipo_flag_aof"));
    // The first failing flag ends the check; a rule without flags always applies.
    if (!flag_holds(kind, tested, text_of(*flags, "valor_aof"))) return false;
  }
  return true;
}

std::shared_ptr<IResponse> TRequiredField::ValidateCurrentRecord(db::Query& ADataSet,
                                                                 const std::string& ATableName) {
  auto response = TResponse::New();
  auto rules = FDataDictionary->GetRequiredAttributes(ATableName);
  // Walks the rules by record number from RecordCount down to 1, leaving the dataset's cursor
  // where it is.
  for (int rec = rules->RecordCount(); rec >= 1; --rec) {
    rules->SetRecNo(rec);
    std::string column = text::trim(text_of(*rules, "nome_atr"));
    const db::Field* field = ADataSet.FindField(column);
    // Unlike ValidateAllRecords, which uses FieldByName and raises, a rule on a column the dataset
    // lacks is skipped here.
    if (column.empty() || field == nullptr) continue;
    if (!is_missing(*field, text_of(*rules, "permite_zero_aob"))) continue;
    if (!FlagConditionsHold(rules->FieldByName("id_atr_aob").AsValue(), ADataSet)) continue;
    response->AddError(text::trim(text_of(*rules, "mensagem_aob")), text_of(*rules, "nome_atr"));
  }
  return response;
}

IRequiredField& TRequiredField::ValidateAllRecords(db::Query& ADataSet,
                                                   const std::string& ATableName,
                                                   const std::shared_ptr<IResponse>& AResponse) {
  // An empty dataset whose table needs no record goes on to the loop, which runs for no row and
  // adds nothing.
  if (ADataSet.IsEmpty() && FDataDictionary->IsRegistrationRequired(ATableName)) {
    AResponse->AddError("É obrigatório informar ao menos um registro para " +
                        text::lower(FDataDictionary->GetTableDescription(ATableName)));
    return *this;
  }
  auto rules = FDataDictionary->GetRequiredAttributes(ATableName);
  for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) {
    std::string message;
    for (rules->First(); !rules->Eof(); rules->Next()) {
      const db::Field& field = ADataSet.FieldByName(text::trim(text_of(*rules, "nome_atr")));
      if (!is_missing(field, text_of(*rules, "permite_zero_aob"))) continue;
      if (!FlagConditionsHold(rules->FieldByName("id_atr_aob").AsValue(), ADataSet)) continue;
      std::string caption = text::trim(text_of(*rules, "descricao_tbl"));
      if (text::is_blank(message) && !caption.empty()) {
        // Example: caption "Dependentes" on record 2 gives "Dependentes (2)" followed by one "\r\n
        // " line per missing column. The heading is written only while the message is still blank.
        message = caption + " (" + std::to_string(ADataSet.RecNo()) + ")";
      }
      message += "\r\n  " + text::trim(text_of(*rules, "mensagem_aob"));
    }
    if (!text::is_blank(message)) AResponse->AddError(message);
  }
  return *this;
}

}  // namespace qxb
