-- KDRadiation's layer of the demo: the two stations of the sample radiation
-- file, whose documents the program writes from the file's measurements.
SET search_path TO korda;

INSERT INTO "Layers" VALUES (5, 'Радиационный контроль');
INSERT INTO "Icons" VALUES (5, 'radiation.png');

INSERT INTO "GeoObjects" ("OriginId", "Name", "Description", "Latitude", "Longitude", "LayerId", "Type") VALUES
  ('RU0001', 'Пост радиационного контроля №1', 'Москва', 55.75, 37.5, 5, 5),
  ('RU0002', 'Пост радиационного контроля №2', 'Санкт-Петербург', 59.95, 30.3, 5, 5);
