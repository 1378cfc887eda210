/*
 * Implements the data-module base. The constructor takes a database place and creates the
 * connection under the name "QXB_POOLED". DataModuleCreate later points that connection at the QXB
 * target's definition. Declared components are appended to FComponents on that connection.
 * LeaveDatabase and HoldDatabase release and retake the place around a hand-over to another
 * thread.
 */
#include "framework/data/services/Providers.Connection.h"

#include "framework/data/Connection.Factory.h"

namespace qxb {

TProviderConnection::TProviderConnection()
    : FDatabasePlace(std::in_place), FConnection(std::make_unique<db::Connection>("QXB_POOLED")) {}

// Components go first: queries detach from their adapters and masters while the connection
// still exists.
TProviderConnection::~TProviderConnection() {
  for (auto it = FComponents.rbegin(); it != FComponents.rend(); ++it) it->query.reset();
  FComponents.clear();
}

std::optional<web::Json> TProviderConnection::StartProcessJsonFile(const std::string&) {
  return std::nullopt;
}

void TProviderConnection::EndProcess(const std::string&, const std::string&) {}

void TProviderConnection::LeaveDatabase() {
  FConnection->Close();
  FDatabasePlace.reset();
}

void TProviderConnection::HoldDatabase() {
  if (!FDatabasePlace) FDatabasePlace.emplace();
}

db::Query& TProviderConnection::DeclareQuery(const std::string& name) {
  Component component;
  component.query = std::make_unique<db::Query>(FConnection.get(), name);
  FComponents.push_back(std::move(component));
  // The query is owned through a unique_ptr, so the returned reference stays valid when later
  // push_backs move the vector.
  return *FComponents.back().query;
}

db::Query& TProviderConnection::DeclareMemTable(const std::string& name) {
  db::Query& table = DeclareQuery(name);
  // Marks the component DeclareQuery has just appended, which is always the vector's last element.
  FComponents.back().memory = true;
  return table;
}

db::SchemaAdapter& TProviderConnection::DeclareSchemaAdapter() {
  Component component;
  component.adapter = std::make_unique<db::SchemaAdapter>();
  FComponents.push_back(std::move(component));
  return *FComponents.back().adapter;
}

void TProviderConnection::DataModuleCreate() {
  FConnection->SetConnectionDefName(TConnectionFactory::QXB()->ConnectionDefName());
  // Starts from the regional settings, so only the short date format and its separator differ from
  // them.
  FFormatSettings = rtl::regional_settings();
  FFormatSettings.ShortDateFormat = "yyyy-mm-dd";
  FFormatSettings.DateSeparator = '-';
}

}  // namespace qxb
