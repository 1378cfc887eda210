/* Records of the long-running jobs of the services: one row per job, inserted processing (0) and
   set finished (1) or failed (2). origem_prs is the file name of the module that made the row. */

CREATE GENERATOR gen_gr_processos_servidor;

CREATE TABLE gr_processos_servidor (
  cod_prs BIGINT NOT NULL,
  descricao_prs VARCHAR(255),
  tipo_prs SMALLINT NOT NULL,
  status_prs SMALLINT DEFAULT 0 NOT NULL,
  caminho_relatorio_prs VARCHAR(1000),
  erro_prs BLOB SUB_TYPE TEXT,
  login_inc_prs VARCHAR(60),
  dta_inc_prs TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  cod_log_prs BIGINT,
  origem_prs VARCHAR(255),
  CONSTRAINT pk_gr_processos_servidor PRIMARY KEY (cod_prs),
  CONSTRAINT ck_gr_processos_servidor_status CHECK (status_prs IN (0, 1, 2))
);

/* The load-time clean-up looks rows up by module and state. */
CREATE INDEX ix_gr_processos_servidor_origem ON gr_processos_servidor (origem_prs, status_prs);

COMMIT;
