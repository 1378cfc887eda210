/* Data dictionary of the services' tables: captions of tables and columns, ready-made filters and
   the required-column rules with their conditions on other columns ("flags"). */

CREATE GENERATOR gen_doc_dicionario_tabela;
CREATE GENERATOR gen_doc_dicionario_atributo;
CREATE GENERATOR gen_doc_filtro_atributo;
CREATE GENERATOR gen_doc_atributo_obrigatorio;
CREATE GENERATOR gen_doc_atributo_obrig_flag;

CREATE TABLE doc_dicionario_tabela (
  id_tbl INTEGER NOT NULL,
  nome_tbl VARCHAR(100) NOT NULL,
  descricao_tbl VARCHAR(255),
  cadastro_obrigatorio_tbl CHAR(1) DEFAULT 'N',
  CONSTRAINT pk_doc_dicionario_tabela PRIMARY KEY (id_tbl)
);

CREATE TABLE doc_dicionario_atributo (
  id_atr INTEGER NOT NULL,
  id_tbl_atr INTEGER NOT NULL,
  nome_atr VARCHAR(100) NOT NULL,
  descricao_atr VARCHAR(255),
  metodo_pesquisa_atr VARCHAR(100),
  mascara_atr VARCHAR(60),
  tipo_atr VARCHAR(30),
  nome_enum_atr VARCHAR(100),
  visivel_alteracao_lote_atr CHAR(1) DEFAULT 'N',
  qtd_zero_esquerda_atr SMALLINT,
  CONSTRAINT pk_doc_dicionario_atributo PRIMARY KEY (id_atr),
  CONSTRAINT fk_doc_dicionario_atributo_tbl FOREIGN KEY (id_tbl_atr)
    REFERENCES doc_dicionario_tabela (id_tbl) ON DELETE CASCADE
);

CREATE TABLE doc_filtro_atributo (
  id_fat VARCHAR(40) NOT NULL,
  id_atr_fat INTEGER NOT NULL,
  descricao_fat VARCHAR(255),
  sql_fat BLOB SUB_TYPE TEXT,
  CONSTRAINT pk_doc_filtro_atributo PRIMARY KEY (id_fat),
  CONSTRAINT fk_doc_filtro_atributo_atr FOREIGN KEY (id_atr_fat)
    REFERENCES doc_dicionario_atributo (id_atr) ON DELETE CASCADE
);

CREATE TABLE doc_atributo_obrigatorio (
  id_aob INTEGER NOT NULL,
  id_atr_aob INTEGER,
  mensagem_aob VARCHAR(255),
  permite_zero_aob CHAR(1) DEFAULT 'S',
  CONSTRAINT pk_doc_atributo_obrigatorio PRIMARY KEY (id_aob),
  CONSTRAINT fk_doc_atributo_obrigatorio_atr FOREIGN KEY (id_atr_aob)
    REFERENCES doc_dicionario_atributo (id_atr) ON DELETE CASCADE
);

CREATE TABLE doc_atributo_obrigatorio_flag (
  id_aof INTEGER NOT NULL,
  id_aob_aof INTEGER NOT NULL,
  id_atr_aof INTEGER,
  tipo_flag_aof VARCHAR(10),
  valor_aof VARCHAR(255),
  login_inc_aof VARCHAR(60),
  dta_inc_aof TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  login_alt_aof VARCHAR(60),
  dta_alt_aof TIMESTAMP,
  CONSTRAINT pk_doc_atributo_obrig_flag PRIMARY KEY (id_aof),
  CONSTRAINT fk_doc_aof_aob FOREIGN KEY (id_aob_aof)
    REFERENCES doc_atributo_obrigatorio (id_aob) ON DELETE CASCADE,
  CONSTRAINT fk_doc_aof_atr FOREIGN KEY (id_atr_aof)
    REFERENCES doc_dicionario_atributo (id_atr) ON DELETE CASCADE
);

COMMIT;
