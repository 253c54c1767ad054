-- The Trevin alerting database, stood in by PostgreSQL: one flagged alarm
-- row (alarm = 1) of object city_500, whose geo-object is in layer 7,
-- registered just now at the demo's clock (Moscow), so that the geo-layer
-- service shows the stamped object through its TTL.
-- In a database of its own the schema is made here; beside the product
-- tables (the demo) it is there already.
CREATE SCHEMA IF NOT EXISTS korda;
SET search_path TO korda;
CREATE TABLE objects (
  id integer,
  jid varchar(1024),
  descr varchar(1024),
  dtreg timestamp(3),
  fireportsprot varchar(1024),
  lat varchar(64),
  lon varchar(64),
  alarm integer
);
INSERT INTO objects VALUES
  (5, 'city_500', 'Магазин на Садовой', date_trunc('second', now() AT TIME ZONE 'Europe/Moscow'), '1,2', '5575.12', '3761.84', 1);
