-- The product database of the demo: the tables every Windows program meets
-- in, in the schema "korda" (the programs' KDSCHEMA), with sample layers,
-- icons, geo-objects and one heartbeat row per operation. UTF-8 text; the
-- programs read it as windows-1251 (PGCLIENTENCODING=WIN1251).
CREATE SCHEMA korda;
SET search_path TO korda;

CREATE TABLE "Layers" ("Id" integer PRIMARY KEY, "Name" varchar(255));
CREATE TABLE "Icons" ("Id" integer PRIMARY KEY, "IconName" varchar(255));
CREATE TABLE "GeoObjects" (
  "Id" serial PRIMARY KEY,
  "OriginId" varchar(255),
  "Name" varchar(255),
  "OriginData" text,
  "Description" text,
  "Latitude" double precision,
  "Longitude" double precision,
  "UTCLastUpdate" timestamp(3),
  "LayerId" integer,
  "Type" integer,
  "Enable" integer NOT NULL DEFAULT 1
);
CREATE TABLE "CurrentOperations" (
  "Operation" varchar(128),
  "ReceiveTimeUTC" timestamp(3),
  "SavedTimeUTC" timestamp(3)
);

INSERT INTO "Layers" VALUES
  (3, 'Школы'),
  (7, 'Тревожные объекты 112'),
  (8, 'Паспорта объектов');
INSERT INTO "Icons" VALUES (1, 'school.png'), (2, 'alarm.png'), (3, 'building.png');

INSERT INTO "GeoObjects" ("OriginId", "Name", "Description", "Latitude", "Longitude", "LayerId", "Type") VALUES
  ('500', 'Магазин на Садовой', 'Корпус 2', 55.7512, 37.6184, 7, 2),
  ('12', 'Школа №12', 'Главный корпус', 55.7601, 37.6302, 8, 3);

INSERT INTO "CurrentOperations" ("Operation") VALUES ('cardKDChanged');
