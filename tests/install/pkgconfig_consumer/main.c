/* Reads a PGM with the installed C reader and prints the first symbol's message. */
#include <datamatrix2d/reader.h>
#include <stdio.h>
#include <stdlib.h>

/* Exit code 2 means that no read was attempted, 1 that the read gave another status than OK, and 0
   that it succeeded. */
int main(int argc, char** argv) {
  int width = 0, height = 0, maxval = 0;
  FILE* f = argc == 2 ? fopen(argv[1], "rb") : NULL;
  /* fscanf stops right after the third number, so fgetc takes the single separator byte; left
     unread, it would shift the pixels by one. */
  if (f == NULL || fscanf(f, "P5 %d %d %d", &width, &height, &maxval) != 3 || fgetc(f) == EOF) return 2;
  unsigned char* pixels = malloc((size_t)width * height);
  if (pixels == NULL || fread(pixels, 1, (size_t)width * height, f) != (size_t)width * height) return 2;
  dm2d_reader* reader = NULL;
  dm2d_result* result = NULL;
  if (dm2d_reader_new(NULL, &reader) != DM2D_STATUS_OK) return 2;
  const dm2d_status status = dm2d_read(reader, pixels, width, height, 0, &result);
  if (status == DM2D_STATUS_OK) printf("%s\n", dm2d_result_symbol(result, 0)->text);
  dm2d_result_free(result);
  dm2d_reader_free(reader);
  free(pixels);
  fclose(f);
  return status == DM2D_STATUS_OK ? 0 : 1;
}
