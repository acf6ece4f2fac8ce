// stb's PNG writer, compiled once here: the header holds its code.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO  // bytes in memory only: the writers touch no file
#include <stb/stb_image_write.h>
