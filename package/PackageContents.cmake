# The built-in firmware package, in array order: name, size of the stand-in
# image in bytes, record kind (S3 data closed by S7, or S2 data closed by S8).
# The order is the order of kFirmwarePackage; the device list refers to images
# by their index, so entries are only ever appended.
set(KVD_PACKAGE_IMAGES
  "QF1A.01.047.0000|486318|S3"
  "QF1D.01.047.0000|484094|S3"
  "QF1E.01.047.0000|486862|S3"
  "QF1E.01.047.0001|486862|S3"
  "QF1N.01.017.0000|423598|S3"
  "QF1N.01.017.0001|423598|S3"
  "QF1P.01.047.0000|490238|S3"
  "QF1P.01.047.0001|489086|S3"
  "QF1P.01.047.0002|489134|S3"
  "QF3A.01.051.0000|565142|S3"
  "QF3E.01.051.0000|561782|S3"
  "QF3E.01.051.0003|561782|S3"
  "QF3N.01.018.0000|488294|S3"
  "QF3N.01.018.0001|488374|S3"
  "QF3P.01.051.0000|568438|S3"
  "QF3S.01.051.0000|529094|S3"
  "QF4B.01.075.0000|713652|S2"
  "QF4E.01.075.0000|681790|S2"
  "QF4P.01.075.0000|686402|S2"
  "QF4W.01.075.0000|659550|S2"
  "QF5P.01.071.0000|1051564|S2"
  "QF5P.02.010.0000-20230609-140439-3700a7a4-master|1361484|S2"
)
