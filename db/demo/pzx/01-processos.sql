/* Jobs of an earlier run of the module: a finished report, and one left processing, which the
   module's load-time clean-up fails when it starts. */

INSERT INTO gr_processos_servidor (cod_prs, descricao_prs, tipo_prs, status_prs,
  caminho_relatorio_prs, login_inc_prs, origem_prs)
VALUES (GEN_ID(gen_gr_processos_servidor, 1), 'Exportação de bancos', 0, 1, NULL, 'rh.admin',
  'qxb.so');
INSERT INTO gr_processos_servidor (cod_prs, descricao_prs, tipo_prs, status_prs,
  caminho_relatorio_prs, login_inc_prs, origem_prs)
VALUES (GEN_ID(gen_gr_processos_servidor, 1), 'Exportação de países', 0, 0, NULL, 'rh.admin',
  'qxb.so');

COMMIT;
