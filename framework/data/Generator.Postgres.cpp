/*
 * Implements PostgreSQL sequences over one query that the object owns, with the name held in
 * FGenerator. The lookups go through find_sequence, which binds a value into a condition on
 * pg_sequences. The value methods put the name into the statement text: as an identifier after
 * from, and as a quoted literal where setval takes it.
 */
#include "framework/data/Generator.Postgres.h"

#include <stdexcept>

#include "framework/utils/text_utils.h"

namespace qxb {

namespace {

using text::lower;

// Wraps s in single quotes and doubles each quote inside it, so ab'c becomes 'ab''c'.
std::string text_literal(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

TGenIdPostgres::TGenIdPostgres(db::Connection* AFDConnection)
    : FDataSet(std::make_unique<db::Query>(AFDConnection)) {}

int64_t TGenIdPostgres::NextValue(int AIncrement) {
  FDataSet->Close();
  if (AIncrement >= 1) {
    // setval returns the value it sets. With last_value 10 and AIncrement 5, the sequence moves to
    // 15 and 15 is returned.
    FDataSet->Open("select setval(" + text_literal(FGenerator) + ", ((select last_value from " +
                   FGenerator + ") + " + std::to_string(AIncrement) + "))");
  } else {
    FDataSet->Open("select last_value from " + FGenerator);
  }
  // The two statements name their column differently, so the first column is read.
  return FDataSet->Fields().front()->AsLargeInt();
}

int64_t TGenIdPostgres::CurrentValue() {
  FDataSet->Close();
  // coalesce turns a null last_value into 0.
  FDataSet->Open("select coalesce(last_value ,0) as codigo from " + FGenerator);
  return FDataSet->FieldByName("codigo").AsLargeInt();
}

std::shared_ptr<IGenerator> TGenIdPostgres::SetGenerator(const std::string& AName) {
  FGenerator = AName;
  return shared_from_this();
}

// condition must contain the :sequencename parameter. FGenerator changes only when a row is found,
// so a failed lookup leaves the previous name in place.
std::shared_ptr<IGenerator> TGenIdPostgres::find_sequence(const std::string& condition,
                                                          const std::string& value,
                                                          const std::string& error) {
  FDataSet->Close();
  FDataSet->SQL().Clear();
  FDataSet->SQL().Add("select sequencename");
  FDataSet->SQL().Add("from pg_sequences");
  FDataSet->SQL().Add(condition);
  FDataSet->ParamByName("sequencename").SetValue(value);
  FDataSet->Open();
  if (FDataSet->IsEmpty()) throw std::runtime_error(error);
  FGenerator = FDataSet->FieldByName("sequencename").AsString();
  return shared_from_this();
}

std::shared_ptr<IGenerator> TGenIdPostgres::SetGeneratorByTable(const std::string& ATable) {
  // This is a prefix match on the lower-cased name: "Cliente" binds "cliente%", and the first
  // sequence matched wins.
  return find_sequence("where lower(sequencename) like :sequencename fetch first 1 rows only",
                       lower(ATable) + "%",
                       "Não foi encontrado o generador através da tabela " + ATable);
}

std::shared_ptr<IGenerator> TGenIdPostgres::SetGeneratorByColumn(const std::string& ATable,
                                                                 const std::string& AColumn) {
  // "Pedido" and "Id" bind "pedido_id_seq", which is compared with the lower-cased sequence name.
  return find_sequence(
      "where lower(sequencename) = :sequencename", lower(ATable + "_" + AColumn + "_seq"),
      "Não foi encontrado o generador através da tabela " + ATable + " e coluna " + AColumn);
}

void TGenIdPostgres::SetValue(int64_t AValue) {
  FDataSet->Close();
  // setval is a select, so it runs through Open rather than ExecSQL.
  FDataSet->SQL().SetText("select setval(:generator, :value)");
  FDataSet->ParamByName("generator").SetValue(FGenerator);
  FDataSet->ParamByName("value").SetValue(AValue);
  FDataSet->Open();
}

}  // namespace qxb
