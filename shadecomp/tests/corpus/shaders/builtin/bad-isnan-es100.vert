#version 100
void main() {
    gl_Position = vec4(isnan(1.0) ? 1.0 : 0.0);
}
