// One attachment of a mail handed to the notification service: a file already stored by the
// files service, named by its id. Plain value; not thread-safe.
#ifndef QXB_FRAMEWORK_REMOTE_QUARVALE_EMAILANEXOS_H
#define QXB_FRAMEWORK_REMOTE_QUARVALE_EMAILANEXOS_H

#include <cstdint>
#include <string>
#include <utility>

namespace qxb {

class TQuarvaleEmailAnexo {
 public:
  TQuarvaleEmailAnexo() = default;
  TQuarvaleEmailAnexo(int64_t AIdArquivo, std::string ADescricao)
      : FIdArquivo(AIdArquivo), FDescricao(std::move(ADescricao)) {}

  int64_t IdArquivo() const { return FIdArquivo; }
  void SetIdArquivo(int64_t AIdArquivo) { FIdArquivo = AIdArquivo; }
  const std::string& Descricao() const { return FDescricao; }
  void SetDescricao(std::string ADescricao) { FDescricao = std::move(ADescricao); }

 private:
  int64_t FIdArquivo = 0;
  std::string FDescricao;
};

}  // namespace qxb

#endif
