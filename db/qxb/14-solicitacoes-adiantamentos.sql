/* The two advances an employee may ask for: part of the 13th salary paid with a chosen month's
   payroll, and an advance on a month's salary; with the company's share that their rules read (the
   payroll's entries, MOVIMENTO, are the payroll system's: 06-folha.sql). */

/* The share of the 13th salary (a percentage) the company lets its workers take in advance in a
   year; null lets them take none. */
ALTER TABLE EMPRESA
  ADD PERCADTO13SAL PERC;

/* SITUACAO: 0 pending (every new request), 1 approved; other values come from the personnel
   department. PAGAMENTO_MES and PAGAMENTO_ANO are the month and year as digits. */
CREATE TABLE QXBWEBSOLICITACAO13SALARIO (
  PROTOCOLO CHAR(16) NOT NULL,
  ENTIDADE VC3,
  REGISTRO VC6,
  PORCENTAGEM FLUT,
  PAGAMENTO_MES CH2,
  PAGAMENTO_ANO CH4,
  DATA_SOLICITACAO DATAHORA,
  SITUACAO INTER,
  RESPOSTA_RH VC100,
  CONSTRAINT PK_QXBWEBSOLICITACAO13SALARIO PRIMARY KEY (PROTOCOLO)
);

CREATE INDEX IX_QXBWEBSOL13SALARIO_TRAB ON QXBWEBSOLICITACAO13SALARIO (ENTIDADE, REGISTRO,
  PAGAMENTO_ANO);

/* REPOSTA_RH, TIMESTAMP_RESPOSTA and VALOR_ADIANTAMENTO are the personnel department's answer
   and the amount it grants; the portal never writes them. */
CREATE TABLE QXBWEBSOLICITACAOADIANTAMENTO (
  PROTOCOLO CHAR(16) NOT NULL,
  ENTIDADE VC3,
  REGISTRO VC6,
  PAGAMENTO_MES CH2,
  PAGAMENTO_ANO CH4,
  DATA_SOLICITACAO DATAHORA,
  SITUACAO INTER,
  REPOSTA_RH VC100,
  TIMESTAMP_RESPOSTA DATAHORA,
  VALOR_ADIANTAMENTO INTER,
  CONSTRAINT PK_QXBWEBSOLICITACAOADIANTAMENT PRIMARY KEY (PROTOCOLO)
);

CREATE INDEX IX_QXBWEBSOLADIANTAMENTO_TRAB ON QXBWEBSOLICITACAOADIANTAMENTO (ENTIDADE, REGISTRO);

COMMIT;
