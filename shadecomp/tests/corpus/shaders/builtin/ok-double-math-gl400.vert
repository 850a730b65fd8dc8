#version 400
void main() {
    dvec3 d = normalize(dvec3(1.0)) * abs(-2.0lf);
    gl_Position = vec4(vec3(d), float(dot(d, d)));
}
