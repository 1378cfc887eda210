/*
 * Implements the data dictionary by running fixed SQL against the doc_ tables over the object's
 * own connection. Each getter pairs its SQL with a binder built by bind_text or bind_int, or with
 * a lambda that calls two of them, and passes both to Open, which sets the text, binds and opens.
 * Scalar getters go through FirstValue and convert the value it answers. Dataset getters hand the
 * open query to the caller, still on FConnection.
 */
#include "framework/data/services/Data.Dictionary.Impl.h"

#include "framework/data/Connection.Factory.h"
#include "framework/utils/text_utils.h"

namespace qxb {

namespace {

// Captures the name and the value by copy, so the binder stays valid after the caller's strings
// change; the value is bound as text.
auto bind_text(const std::string& name, const std::string& value) {
  return [name, value](db::Query& q) { q.ParamByName(name).SetValue(db::Value(value)); };
}

// Same as bind_text for an int parameter, used for ids such as id_tbl_atr and id_atr_aob.
auto bind_int(const std::string& name, int value) {
  return [name, value](db::Query& q) { q.ParamByName(name).SetValue(db::Value(value)); };
}

// Ordered by id_aob, so ValidateAllRecords reports the missing columns in that order and
// ValidateCurrentRecord, walking backward, in the reverse one.
const char* const kSqlRequiredAttributes =
    "select aob.mensagem_aob, aob.id_atr_aob, atr.nome_atr, tbl.descricao_tbl, "
    "aob.permite_zero_aob "
    "from doc_atributo_obrigatorio aob "
    "left join doc_dicionario_atributo atr on aob.id_atr_aob = atr.id_atr "
    "left join doc_dicionario_tabela tbl on atr.id_tbl_atr = tbl.id_tbl "
    "where tbl.nome_tbl = :nome_tbl "
    "order by aob.id_aob";

// A left join to the attributes, so nome_atr is null for a flag whose id_atr_aof has no attribute
// row.
const char* const kSqlRequiredAttributeFlags =
    "select aof.id_aof, aof.id_aob_aof, aof.id_atr_aof, aof.tipo_flag_aof, aof.valor_aof, "
    "aof.login_inc_aof, aof.dta_inc_aof, aof.login_alt_aof, aof.dta_alt_aof, atr.nome_atr "
    "from doc_atributo_obrigatorio_flag aof "
    "join doc_atributo_obrigatorio aob on aob.id_aob = aof.id_aob_aof "
    "left join doc_dicionario_atributo atr on atr.id_atr = aof.id_atr_aof "
    "where aob.id_atr_aob = :id_atr_aob "
    "order by aof.id_aof";

const char* const kSqlTableAttributes =
    "select atr.id_atr, atr.id_tbl_atr, atr.nome_atr, atr.descricao_atr, "
    "atr.metodo_pesquisa_atr, atr.mascara_atr, atr.tipo_atr, atr.nome_enum_atr, "
    "atr.visivel_alteracao_lote_atr, atr.qtd_zero_esquerda_atr "
    "from doc_dicionario_atributo atr where atr.id_tbl_atr = :id_tbl_atr "
    "order by atr.id_atr";

}  // namespace

// FDatabasePlace is declared before FConnection, so the place is taken before the Fluxo connection
// is made, and on destruction it is given back only after the connection is gone.
TDataDictionaryImpl::TDataDictionaryImpl()
    : FConnection(TConnectionFactory::Fluxo("")->NewConnection()) {}

IDataDictionaryPtr TDataDictionaryImpl::New() { return std::make_shared<TDataDictionaryImpl>(); }

// The binder runs after the text is set, so the parameters it fills by name are this statement's,
// and before Open sends it; the query lives on FConnection, so the dictionary must outlive it.
std::unique_ptr<db::Query> TDataDictionaryImpl::Open(const std::string& sql, const Binder& bind) {
  auto query = std::make_unique<db::Query>(FConnection.get());
  query->SQL().SetText(sql);
  bind(*query);
  query->Open();
  return query;
}

db::Value TDataDictionaryImpl::FirstValue(const std::string& sql, const Binder& bind) {
  auto query = Open(sql, bind);
  // With no row a null db::Value comes back, and each caller converts it with as_int64 or
  // as_string.
  if (query->IsEmpty()) return db::Value();
  return query->Fields().front()->AsValue();
}

int TDataDictionaryImpl::GetTableId(const std::string& ATableName) {
  return static_cast<int>(FirstValue("select tbl.id_tbl from doc_dicionario_tabela tbl "
                                     "where lower(tbl.nome_tbl) = :nome_tbl",
                                     bind_text("nome_tbl", ATableName))
                              .as_int64());
}

std::string TDataDictionaryImpl::GetColumnSuffix(int ATableId) {
  std::string name = FirstValue(
                         "select first 1 atr.nome_atr from doc_dicionario_atributo atr "
                         "where atr.id_tbl_atr = :id_tbl_atr",
                         bind_int("id_tbl_atr", ATableId))
                         .as_string();
  // Example: "valor_aob" gives "aob"; a name of three bytes or fewer, such as "id", comes back
  // whole. Lengths are counted in bytes.
  return name.size() <= 3 ? name : name.substr(name.size() - 3);
}

std::string TDataDictionaryImpl::GetTableDescription(const std::string& ATableName) {
  return FirstValue(
             "select tbl.descricao_tbl from doc_dicionario_tabela tbl "
             "where lower(tbl.nome_tbl) = :nome_tbl",
             bind_text("nome_tbl", ATableName))
      .as_string();
}

int TDataDictionaryImpl::GetAttributeId(const std::string& AAttributeName,
                                        const std::string& ATableName) {
  // The reference capture is enough because FirstValue runs the binder before it returns.
  return static_cast<int>(
      FirstValue("select atr.id_atr from doc_dicionario_atributo atr "
                 "join doc_dicionario_tabela tbl on tbl.id_tbl = atr.id_tbl_atr "
                 "where atr.nome_atr = :nome_atr and tbl.nome_tbl = :nome_tbl",
                 [&](db::Query& q) {
                   bind_text("nome_atr", AAttributeName)(q);
                   bind_text("nome_tbl", ATableName)(q);
                 })
          .as_int64());
}

std::unique_ptr<db::Query> TDataDictionaryImpl::GetRequiredAttributes(
    const std::string& ATableName) {
  auto query = Open(kSqlRequiredAttributes, bind_text("nome_tbl", ATableName));
  // Left on the last row: ValidateCurrentRecord starts from RecordCount and moves with SetRecNo,
  // and ValidateAllRecords calls First itself.
  query->Last();
  return query;
}

bool TDataDictionaryImpl::IsRegistrationRequired(const std::string& ATableName) {
  // Only the exact text "S" counts; "s" or "N" give false.
  return FirstValue(
             "select tbl.cadastro_obrigatorio_tbl from doc_dicionario_tabela tbl "
             "where lower(tbl.nome_tbl) = :nome_tbl",
             bind_text("nome_tbl", ATableName))
             .as_string() == "S";
}

std::unique_ptr<db::Query> TDataDictionaryImpl::GetRequiredAttributeFlags(int AAttributeId) {
  return Open(kSqlRequiredAttributeFlags, bind_int("id_atr_aob", AAttributeId));
}

std::string TDataDictionaryImpl::GetAttributeCaption(const std::string& ATableName,
                                                     const std::string& AAttributeName) {
  std::string caption = FirstValue(
                            "select atr.descricao_atr from doc_dicionario_atributo atr "
                            "join doc_dicionario_tabela tbl on tbl.id_tbl = atr.id_tbl_atr "
                            "where atr.nome_atr = :nome_atr and tbl.nome_tbl = :nome_tbl",
                            [&](db::Query& q) {
                              bind_text("nome_atr", AAttributeName)(q);
                              bind_text("nome_tbl", ATableName)(q);
                            })
                            .as_string();
  // Example: attribute "cpf_pes" with a blank description gives "cpf_pes".
  return text::is_blank(caption) ? AAttributeName : caption;
}

std::string TDataDictionaryImpl::GetAttributeCaption(const std::string& AAttributeName) {
  // first 1 keeps a single row when several tables have an attribute of that name; with no order
  // by, the database picks which table's caption comes back.
  std::string caption = FirstValue(
                            "select first 1 atr.descricao_atr from doc_dicionario_atributo atr "
                            "join doc_dicionario_tabela tbl on tbl.id_tbl = atr.id_tbl_atr "
                            "where atr.nome_atr = :nome_atr",
                            bind_text("nome_atr", AAttributeName))
                            .as_string();
  return text::is_blank(caption) ? AAttributeName : caption;
}

std::string TDataDictionaryImpl::GetAttributeEnumName(const std::string& AAttributeName) {
  return FirstValue(
             "select first 1 atr.nome_enum_atr from doc_dicionario_atributo atr "
             "where atr.nome_atr = :nome_atr",
             bind_text("nome_atr", AAttributeName))
      .as_string();
}

std::string TDataDictionaryImpl::GetFilterSQL(const std::string& AFilterId) {
  if (text::is_blank(AFilterId)) return "";
  return FirstValue("select fat.sql_fat from doc_filtro_atributo fat where id_fat = :id_fat",
                    bind_text("id_fat", AFilterId))
      .as_string();
}

std::string TDataDictionaryImpl::GetFilterAttributeName(const std::string& AFilterId) {
  // The parameter is bound as "ID_FAT", the name written in this statement's text.
  return FirstValue(
             "SELECT ATR.NOME_ATR FROM DOC_FILTRO_ATRIBUTO FAT "
             "JOIN DOC_DICIONARIO_ATRIBUTO ATR ON FAT.ID_ATR_FAT = ATR.ID_ATR "
             "WHERE FAT.ID_FAT = :ID_FAT",
             bind_text("ID_FAT", AFilterId))
      .as_string();
}

std::string TDataDictionaryImpl::GetFilterDescription(const std::string& AFilterId) {
  // Trims the stored text, so "  Ativos " comes back as "Ativos".
  return text::trim(FirstValue("select fat.descricao_fat from doc_filtro_atributo fat "
                               "where fat.id_fat = :id_fat",
                               bind_text("id_fat", AFilterId))
                        .as_string());
}

std::unique_ptr<db::Query> TDataDictionaryImpl::GetTableAttributes(int ATableId) {
  return Open(kSqlTableAttributes, bind_int("id_tbl_atr", ATableId));
}

}  // namespace qxb
