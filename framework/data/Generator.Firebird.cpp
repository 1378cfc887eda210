/*
 * Implements Firebird generators over one query that the object owns. The Set methods store a name
 * in FGenerator, either as given or found in the system catalogue. The value methods build gen_id
 * and set generator statements from whatever name was stored last, so one of the Set methods must
 * run before NextValue, CurrentValue or SetValue.
 */
#include "framework/data/Generator.Firebird.h"

#include <stdexcept>

#include "framework/utils/text_utils.h"

namespace qxb {

TGenIdFirebird::TGenIdFirebird(db::Connection* AFDConnection)
    : FDataSet(std::make_unique<db::Query>(AFDConnection)) {}

// gen_id adds the increment and returns the new value in one statement. rdb$database has a single
// row, so the query answers exactly one value. Close comes first because the query may still hold
// the result of the previous call.
int64_t TGenIdFirebird::read_value(int increment) {
  FDataSet->Close();
  FDataSet->Open("select cast(gen_id(" + FGenerator + ", " + std::to_string(increment) +
                 ") as bigint) as codigo from rdb$database");
  return FDataSet->FieldByName("codigo").AsLargeInt();
}

int64_t TGenIdFirebird::NextValue(int AIncrement) { return read_value(AIncrement); }

// An increment of 0 makes gen_id return the value without changing it.
int64_t TGenIdFirebird::CurrentValue() { return read_value(0); }

std::shared_ptr<IGenerator> TGenIdFirebird::SetGenerator(const std::string& AName) {
  if (text::is_blank(AName)) throw std::runtime_error("O generator não está definido");
  FGenerator = AName;
  return shared_from_this();
}

// Both sides are upper-cased, so table "cliente" binds "gen_CLIENTE" and matches a generator
// stored as GEN_CLIENTE. rdb$system_flag = 0 keeps system generators out.
std::shared_ptr<IGenerator> TGenIdFirebird::SetGeneratorByTable(const std::string& ATable) {
  FDataSet->Close();
  FDataSet->SQL().Clear();
  FDataSet->SQL().Add("select rdb$generator_name as generator");
  FDataSet->SQL().Add("  from rdb$generators");
  FDataSet->SQL().Add(" where rdb$system_flag = 0");
  FDataSet->SQL().Add("   and upper(rdb$generator_name) = upper(:gen)");
  FDataSet->ParamByName("gen").SetValue("gen_" + text::upper(ATable));
  FDataSet->Open();
  if (FDataSet->IsEmpty()) {
    throw std::runtime_error("Não foi encontrado o generador através da tabela " + ATable);
  }
  // The name is stored as the catalogue spells it, not as built from ATable.
  FGenerator = FDataSet->FieldByName("generator").AsString();
  return shared_from_this();
}

std::shared_ptr<IGenerator> TGenIdFirebird::SetGeneratorByColumn(const std::string& ATable,
                                                                 const std::string& AColumn) {
  FDataSet->Close();
  FDataSet->SQL().Clear();
  FDataSet->SQL().Add("select rdb$generator_name as generator");
  FDataSet->SQL().Add("  from rdb$relation_fields");
  FDataSet->SQL().Add(" where upper(rdb$field_name) = upper(:column)");
  FDataSet->SQL().Add("   and upper(rdb$relation_name) = upper(:table)");
  FDataSet->ParamByName("column").SetValue(AColumn);
  FDataSet->ParamByName("table").SetValue(ATable);
  FDataSet->Open();
  // A column that is not an identity has a row without a generator: keeping its empty name
  // would only fail later, inside gen_id.
  if (FDataSet->IsEmpty() || FDataSet->FieldByName("generator").IsNull()) {
    throw std::runtime_error("Não foi encontrado o generador através da tabela " + ATable +
                             " e coluna " + AColumn);
  }
  FGenerator = FDataSet->FieldByName("generator").AsString();
  return shared_from_this();
}

void TGenIdFirebird::SetValue(int64_t AValue) {
  FDataSet->Close();
  // set generator returns no rows, so the statement goes through ExecSQL rather than Open.
  FDataSet->SQL().SetText("set generator " + FGenerator + " to " + std::to_string(AValue));
  FDataSet->ExecSQL();
}

}  // namespace qxb
