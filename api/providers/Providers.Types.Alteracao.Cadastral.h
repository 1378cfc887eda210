// The menus of the change-of-personal-data request and the payroll form behind each.
#ifndef QXB_API_PROVIDERS_PROVIDERS_TYPES_ALTERACAO_CADASTRAL_H
#define QXB_API_PROVIDERS_PROVIDERS_TYPES_ALTERACAO_CADASTRAL_H

namespace qxb {

// The personal data also carry the photo and the presented documents, switched by two fields of
// their form.
enum class TMenuAlteracaoCadastral {
  dadosPessoais,
  dependentes,
  ensinoSuperior,
  cursoExtra,
  idioma,
  contaBancaria,
  tempoServicosAnteriores,
};

struct TMenuAlteracaoCadastralHelper {
  // The FORMS code of the menu's form.
  static constexpr int CodigoForm(TMenuAlteracaoCadastral AMenu) {
    switch (AMenu) {
      case TMenuAlteracaoCadastral::dadosPessoais:
        return 104;
      case TMenuAlteracaoCadastral::dependentes:
        return 61;
      case TMenuAlteracaoCadastral::ensinoSuperior:
        return 458;
      case TMenuAlteracaoCadastral::cursoExtra:
        return 457;
      case TMenuAlteracaoCadastral::idioma:
        return 459;
      case TMenuAlteracaoCadastral::contaBancaria:
        return 57;
      case TMenuAlteracaoCadastral::tempoServicosAnteriores:
        return 196;
    }
    return 0;
  }
};

}  // namespace qxb

#endif  // QXB_API_PROVIDERS_PROVIDERS_TYPES_ALTERACAO_CADASTRAL_H
