#version 300 es
uniform int n;
void main() {
    switch (n) { }
    gl_Position = vec4(0.0);
}
