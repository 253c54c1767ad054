-- TavrelVostan's heartbeat rows: one per operation of the geo-layer
-- service, stamped by its spool thread after each request.
SET search_path TO korda;
INSERT INTO "CurrentOperations" ("Operation") VALUES
  ('getLayers'), ('getGeoObjects'), ('performAction'), ('registerForUpdate');
