#version 300 es
void main() {
    vec4 v = vec4(1.0);
    v += vec4(2.0);
    v *= 3.0;
    v /= 2.0;
    v -= vec4(1.0);
    gl_Position = v;
}
