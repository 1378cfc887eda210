// The data dictionary's lookups on the workflow database and the required-column rules checked
// against in-memory rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/data/services/Data.Dictionary.Impl.h"
#include "framework/data/services/Data.Dictionary.Types.h"
#include "framework/data/services/Data.Dictionary.h"
#include "framework/response/Server.Response.h"
#include "service_test_env.h"

namespace qxb::testing {
namespace {

using Json = web::Json;

// Three dictionary tables: 'Mixed_Case' is stored in mixed case to show which lookups lower the
// stored name. rows_ is an in-memory dataset with ID, CODIGO and NOME that the validators read.
class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_databases();
    // Attribute 12 has a caption of blanks, and 21, 22 and 30 have none; filter F1's description
    // is padded with spaces. The fourth column of doc_atributo_obrigatorio holds the 'S'/'N' that
    // the existing note calls "may be 0". Flag 1 ties rule 100 to CODIGO with kind '0' and value
    // '1'.
    exec_fluxo({
        "INSERT INTO doc_dicionario_tabela VALUES (1, 'TIPO_TESTE', 'Tipos de Teste', 'N')",
        "INSERT INTO doc_dicionario_tabela VALUES (2, 'ITEM_TESTE', 'Itens de Teste', 'S')",
        "INSERT INTO doc_dicionario_tabela VALUES (3, 'Mixed_Case', 'Tabela Mista', 'S')",
        "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr, descricao_atr) "
        "VALUES (11, 1, 'DESCRICAO', 'Descrição')",
        "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr, descricao_atr) "
        "VALUES (12, 1, 'VALOR', '  ')",
        "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr, descricao_atr) "
        "VALUES (20, 2, 'NOME', 'Nome do item')",
        "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr) VALUES (21, 2, 'ID')",
        "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr) "
        "VALUES (22, 2, 'CODIGO')",
        "INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr) "
        "VALUES (30, 3, 'cod_prs')",
        "INSERT INTO doc_filtro_atributo VALUES ('F1', 11, '  Descrição longa  ', "
        "'T.DESCRICAO like ?')",
        // NOME is required only where CODIGO is 1; ID may not be 0; CODIGO may.
        "INSERT INTO doc_atributo_obrigatorio VALUES (100, 20, 'Informe o nome', 'S')",
        "INSERT INTO doc_atributo_obrigatorio VALUES (101, 21, 'Informe o id', 'N')",
        "INSERT INTO doc_atributo_obrigatorio VALUES (102, 22, 'Informe o tipo', 'S')",
        "INSERT INTO doc_atributo_obrigatorio_flag (id_aof, id_aob_aof, id_atr_aof, "
        "tipo_flag_aof, valor_aof) VALUES (1, 100, 22, '0', '1')",
    });
    // NOME gets a size of 40, matching ITEM_TESTE.NOME.
    rows_.AddField("ID", db::ftInteger);
    rows_.AddField("CODIGO", db::ftInteger);
    rows_.AddField("NOME", db::ftString, 40);
    rows_.CreateDataSet();
  }

  // A field whose argument is empty stays null. Rows accumulate across calls, so in a loop each
  // call adds a row and the validator sees the one just posted as current.
  void AddRow(std::optional<int> id, std::optional<int> codigo, std::optional<std::string> nome) {
    rows_.Append();
    if (id) rows_.FieldByName("ID").SetValue(db::Value(*id));
    if (codigo) rows_.FieldByName("CODIGO").SetValue(db::Value(*codigo));
    if (nome) rows_.FieldByName("NOME").SetValue(db::Value(*nome));
    rows_.Post();
  }

  db::Query rows_;
};

// Only the exact texts "0" to "4" map to the first five kinds; "5", other digits, "", "01" and "
// 1" all fall to FlagTamanhoDiferente.
TEST(DictionaryTypes, StrToTipoFlagReadsTheDigitsZeroToFour) {
  const std::vector<std::pair<std::string, TTipoFlag>> cases = {
      {"0", TTipoFlag::FlagIgual},
      {"1", TTipoFlag::FlagDiferente},
      {"2", TTipoFlag::FlagNulo},
      {"3", TTipoFlag::FlagNaoNulo},
      {"4", TTipoFlag::FlagTamanhoIgual},
      {"5", TTipoFlag::FlagTamanhoDiferente},
      {"9", TTipoFlag::FlagTamanhoDiferente},
      {"", TTipoFlag::FlagTamanhoDiferente},
      {"01", TTipoFlag::FlagTamanhoDiferente},
      {" 1", TTipoFlag::FlagTamanhoDiferente},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(StrToTipoFlag(text), kind) << "'" << text << "'";
}

// A failed lookup answers 0 for ids and "" for text. IsRegistrationRequired reads the table's last
// flag, so mixed_case ('S') is true and tipo_teste ('N') is false. GetColumnSuffix(3) gives "prs"
// from table 3's only attribute cod_prs. GetRequiredAttributes matches the table name exactly and
// finds rules 100 to 102; GetTableAttributes(2) finds attributes 20 to 22.
TEST_F(DictionaryTest, LookupsMatchTheStoredNamesAsSpecified) {
  auto dictionary = TDataDictionaryImpl::New();
  // Only the stored name is lowered, so an upper-case argument never matches.
  EXPECT_EQ(dictionary->GetTableId("tipo_teste"), 1);
  EXPECT_EQ(dictionary->GetTableId("TIPO_TESTE"), 0);
  EXPECT_EQ(dictionary->GetTableId("mixed_case"), 3);
  EXPECT_EQ(dictionary->GetTableDescription("item_teste"), "Itens de Teste");
  EXPECT_EQ(dictionary->GetTableDescription("ITEM_TESTE"), "");
  EXPECT_TRUE(dictionary->IsRegistrationRequired("mixed_case"));
  EXPECT_FALSE(dictionary->IsRegistrationRequired("Mixed_Case"));
  EXPECT_FALSE(dictionary->IsRegistrationRequired("tipo_teste"));
  // The attribute lookups compare both names exactly.
  EXPECT_EQ(dictionary->GetAttributeId("DESCRICAO", "TIPO_TESTE"), 11);
  EXPECT_EQ(dictionary->GetAttributeId("DESCRICAO", "tipo_teste"), 0);
  EXPECT_EQ(dictionary->GetColumnSuffix(3), "prs");
  EXPECT_EQ(dictionary->GetColumnSuffix(99), "");
  EXPECT_EQ(dictionary->GetRequiredAttributes("ITEM_TESTE")->RecordCount(), 3);
  EXPECT_EQ(dictionary->GetRequiredAttributes("item_teste")->RecordCount(), 0);
  EXPECT_EQ(dictionary->GetTableAttributes(2)->RecordCount(), 3);
}

// A caption of blanks counts as missing, so VALOR falls back to its name, as does an unknown
// attribute or a table name in the wrong case.
TEST_F(DictionaryTest, CaptionsFallBackToTheAttributeName) {
  auto dictionary = TDataDictionaryImpl::New();
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"TIPO_TESTE", "DESCRICAO", "Descrição"},
      {"TIPO_TESTE", "VALOR", "VALOR"},  // blank caption
      {"TIPO_TESTE", "INEXISTENTE", "INEXISTENTE"},
      {"tipo_teste", "DESCRICAO", "DESCRICAO"},  // table name compared exactly
  };
  for (const auto& [table, attribute, caption] : cases) {
    EXPECT_EQ(dictionary->GetAttributeCaption(table, attribute), caption) << table << attribute;
  }
  // The one-argument overload finds a caption with no table given; ID has none in the dictionary
  // and comes back as its name.
  EXPECT_EQ(dictionary->GetAttributeCaption("NOME"), "Nome do item");
  EXPECT_EQ(dictionary->GetAttributeCaption("ID"), "ID");
}

// A blank or unknown filter id answers "". The attribute name comes from attribute 11, which F1
// points to, and the description comes back trimmed.
TEST_F(DictionaryTest, StoredFilters) {
  auto dictionary = TDataDictionaryImpl::New();
  EXPECT_EQ(dictionary->GetFilterSQL("F1"), "T.DESCRICAO like ?");
  EXPECT_EQ(dictionary->GetFilterSQL("   "), "");
  EXPECT_EQ(dictionary->GetFilterSQL("F9"), "");
  EXPECT_EQ(dictionary->GetFilterAttributeName("F1"), "DESCRICAO");
  EXPECT_EQ(dictionary->GetFilterDescription("F1"), "Descrição longa");
  EXPECT_EQ(dictionary->GetFilterDescription("F9"), "");
}

// Rows pile up case by case. Case 1: ID is null and CODIGO is 1, so the flag makes NOME required;
// ID is reported first although its rule (101) comes after NOME's (100). Case 2: ID 0 is refused
// under 'N', and CODIGO 2 lifts the NOME rule. Case 4: CODIGO 0 passes under 'S' and also lifts
// the NOME rule.
TEST_F(DictionaryTest, ValidateCurrentRecordReportsMissingColumnsLastRuleFirst) {
  struct Case {
    const char* name;
    std::optional<int> id, codigo;
    std::optional<std::string> nome;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"all missing where the flag holds", std::nullopt, 1, std::nullopt,
       Json::array({{{"field", "ID"}, {"error", "Informe o id"}},
                    {{"field", "NOME"}, {"error", "Informe o nome"}}})},
      {"zero id refused, flag fails for nome", 0, 2, std::nullopt,
       Json::array({{{"field", "ID"}, {"error", "Informe o id"}}})},
      {"blank text is missing", 5, 1, std::string("   "),
       Json::array({{{"field", "NOME"}, {"error", "Informe o nome"}}})},
      {"zero allowed for codigo", 5, 0, std::nullopt, nullptr},
      {"complete", 5, 1, std::string("x"), nullptr},
  };
  auto required = TRequiredField::New(TDataDictionaryImpl::New());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddRow(c.id, c.codigo, c.nome);
    auto response = required->ValidateCurrentRecord(rows_, "ITEM_TESTE");
    const Json* messages = response->Messages();
    // A null Messages() pointer means no messages and is compared as JSON null.
    EXPECT_EQ(messages ? *messages : Json(nullptr), c.expected);
  }
}

// Rows 1 and 3 fail and row 2 is complete. Each failing row gets one message: the table
// description with the 1-based row number, then each rule's text on its own "\r\n  " line. Here
// row 1 lists NOME before ID, the reverse of ValidateCurrentRecord.
TEST_F(DictionaryTest, ValidateAllRecordsAddsOneMessagePerOffendingRow) {
  AddRow(std::nullopt, 1, std::nullopt);
  AddRow(5, 1, std::string("x"));
  AddRow(0, 2, std::nullopt);
  auto response = TResponse::New();
  TRequiredField::New(TDataDictionaryImpl::New())
      ->ValidateAllRecords(rows_, "ITEM_TESTE", response);
  EXPECT_EQ(*response->Messages(),
            Json::array({{{"error", "Itens de Teste (1)\r\n  Informe o nome\r\n  Informe o id"}},
                         {{"error", "Itens de Teste (3)\r\n  Informe o id"}}}));
}

// rows_ has no rows here. mixed_case is flagged 'S', so its lowered description goes into the
// at-least-one-record message; tipo_teste is 'N' and adds nothing.
TEST_F(DictionaryTest, ValidateAllRecordsOfAnEmptyRequiredTable) {
  auto response = TResponse::New();
  auto required = TRequiredField::New(TDataDictionaryImpl::New());
  required->ValidateAllRecords(rows_, "mixed_case", response);
  EXPECT_EQ(
      *response->Messages(),
      Json::array({{{"error", "É obrigatório informar ao menos um registro para tabela mista"}}}));
  auto none = TResponse::New();
  required->ValidateAllRecords(rows_, "tipo_teste", none);
  EXPECT_TRUE(none->IsEmpty());
}

// Flag 2 ties rule 101 to AUSENTE, an attribute the dataset has no field for. Evaluating it throws
// DbError instead of answering a message.
TEST_F(DictionaryTest, AFlagOnAColumnTheDatasetLacksRaises) {
  exec_fluxo(
      {"INSERT INTO doc_dicionario_atributo (id_atr, id_tbl_atr, nome_atr) "
       "VALUES (23, 2, 'AUSENTE')",
       "INSERT INTO doc_atributo_obrigatorio_flag (id_aof, id_aob_aof, id_atr_aof, "
       "tipo_flag_aof, valor_aof) VALUES (2, 101, 23, '2', NULL)"});
  AddRow(std::nullopt, 1, std::string("x"));
  auto required = TRequiredField::New(TDataDictionaryImpl::New());
  EXPECT_THROW(required->ValidateCurrentRecord(rows_, "ITEM_TESTE"), db::DbError);
}

}  // namespace
}  // namespace qxb::testing
